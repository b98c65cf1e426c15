/*
** The class variables a Captain keys its queries by, against the scripted
** General, which sends keys for every class variable the node counts: a
** stored cube's come with the name list, a pricing run's from its pricing
** program. A Captain that cannot describe them all fails the set-up's
** first sync point, so that every node ends the step there instead of
** the General waiting in a key broadcast the Captain never takes.
*/
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "testkit.h"

namespace {

using namespace cqfix;

/* The set-up, then the end word: the verdict the General met. */
QovStatus setupSession(GenFixture& g, bool* setUp) {
    *setUp = g.setup();
    if (!*setUp) return kStop;
    return g.word(0) == 0 ? QOV_OK : kStop;
}

TEST(CaptainQueryKeys, ACaptainThatCannotDescribeTheClassVariablesFailsTheSetUpOnEveryNode) {
    enum class Source { NameList, Program, ShortProgram, None };
    struct Case {
        const char* name;
        Source source;
        bool passes;
    } cases[] = {
        {"a stored cube's name list", Source::NameList, true},
        {"a pricing run's program", Source::Program, true},
        {"a program that describes fewer than are counted", Source::ShortProgram, false},
        {"no description at all", Source::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryGrid qg(3);
        std::vector<std::unique_ptr<PricingProgram>> programs;
        std::vector<std::unique_ptr<qovt::CaptureSink>> sinks;
        for (auto& f : qg.cpns) {
            sinks.push_back(std::make_unique<qovt::CaptureSink>());
            f->jnl->attachSink(f->jnl, &sinks.back()->sink, QOV_SINK_KIND_LINES);
            if (c.source == Source::NameList) continue;
            f->ns.nameInfo = nullptr;
            f->ns.nameInfoCount = 0;
            f->ns.options.runType = OSTREL_TASK_PRICE;
            if (c.source == Source::None) continue;
            programs.push_back(std::make_unique<PricingProgram>());
            programs.back()->classVars = f->vars;
            programs.back()->classCount = c.source == Source::Program ? 2 : 1;
            f->ns.program = programs.back().get();
        }
        bool setUp = false;
        const auto st = qg.run([&] { return setupSession(*qg.gen, &setUp); });
        EXPECT_EQ(setUp, c.passes);
        for (size_t r = 0; r < st.size(); ++r) EXPECT_EQ(st[r], c.passes ? QOV_OK : kStop) << "node " << r;
        for (size_t r = 0; r < qg.cpns.size(); ++r) {
            bool said = false;
            for (const auto& l : sinks[r]->lines)
                said = said || l.text.find(L"The queries cannot be keyed: 2 class variables are counted and " +
                                           std::to_wstring(c.source == Source::ShortProgram ? 1 : 0) +
                                           L" described.") != std::wstring::npos;
            EXPECT_EQ(said, !c.passes) << "Captain " << r;
            qg.cpns[r]->ns.program = nullptr;
        }
    }
}

}  // namespace
