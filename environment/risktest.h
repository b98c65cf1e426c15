/*
** Test fixture of the environment tests: a procedure step's supervisor
** state with its anchors bound, and a host risk session made by the test
** kit's builder, replaced by newSession() and released at the end.
*/
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "qovimage.h"
#include "riskkit.h"
#include "support/zproc_test.h"

class RiskSessionTest : public ProcTest {
protected:
    std::unique_ptr<qovt::RiskKit> kit;   /* builder owning the session */
    RiskSession* rs = nullptr;            /* the current risk session */
    void SetUp() override {
        ProcTest::SetUp();
        qovBindAnchors(s()->anchor, nullptr);
        newSession();
    }
    void TearDown() override {
        kit.reset();
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    /* A fresh risk session in place of the current one. */
    void newSession() {
        kit = std::make_unique<qovt::RiskKit>(k.h);
        rs = kit->s;
    }
    /* A new private directory of that name under the step's work directory. */
    std::string dir(const std::string& name) {
        std::string d = work() + "/" + name;
        ::mkdir(d.c_str(), 0700);
        return d;
    }
};
