/*
** Fixture of the front end's in-process handler tests: a host session, a
** zero-filled state record with its pool, a loader instance of the test's
** own (FakeEnv), statements parsed by the procedure grammar, and a handler
** run as a procedure step so that its exits are seen as return codes.
*/
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/front/twvparse.h"
#include "client/grid/gridtest.h"
#include "hostsession.h"
#include "testlib/fakeenv.h"
#include "testlib/tavrelparse.h"

class FrontTest : public GridClientTest {
protected:
    static constexpr int32_t kGroup = 975;
    FakeEnv env;
    std::unique_ptr<TavrelParse> parsed;

    void SetUp() override {
        GridClientTest::SetUp();
        state->riskEnv = env.inst;
        state->taskKind = TWV_TASK_PRICE;
        state->firstRunGroup = 1;
    }
    void TearDown() override {
        if (state->methodOutVars.outVarPool != nullptr)
            state->methodOutVars.outVarPool->destroy(state->methodOutVars.outVarPool);
        GridClientTest::TearDown();
    }
    /* Parse "TAVREL <program>" afresh; the statement nodes, the procedure statement first. */
    std::vector<QovpStmtNode*> parse(const std::string& program) {
        parsed = std::make_unique<TavrelParse>();
        EXPECT_EQ(parsed->run(program), 0);
        EXPECT_EQ(parsed->errors, 0) << program;
        std::vector<QovpStmtNode*> nodes;
        for (QovpStmtNode* n = parsed->node(0); n != nullptr; n = n->next) nodes.push_back(n);
        return nodes;
    }
    /* Run body as a step with the host records cleared: its exit code, -1 when it returned. */
    static int32_t step(const std::function<void()>& body) {
        qovt::clearHostRecords();
        return qovt::runAsStep(body);
    }
    static std::vector<int32_t> notes() { return qovt::hostMessageNumbers(kGroup); }
    /* The arguments of the first note number, or "<none>". */
    static std::string argsOf(int32_t number) {
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == kGroup && m.number == number) return m.args;
        return "<none>";
    }
};
