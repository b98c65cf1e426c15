/*
** Tests of the UIEXTLINK statement and the source check: links replaced
** by name in other letter case, a link without parameters, the REQUIRED
** marks, texts copied out of the parse data, and parameters whose source
** is not a key variable dropped.
*/
#include <cstring>
#include <string>

#include "client/front/twvlink.h"
#include "testlib/frontfixture.h"

namespace {

class LinkStmtTest : public FrontTest {
protected:
    NameInfo keys[2]{};
    void SetUp() override {
        FrontTest::SetUp();
        std::memcpy(keys[0].name, "Desk", 4);
        std::memcpy(keys[1].name, "Region", 6);
    }
    /* UIEXTLINK statements handled in turn: the step's exit code. */
    int32_t links(const std::string& stmts) {
        std::vector<QovpStmtNode*> nodes = parse("TASK=QUERY; " + stmts);
        return step([&] {
            for (size_t i = 1; i < nodes.size(); ++i) TwvLinkHandleStmt(state.get(), nodes[i]);
        });
    }
    std::string dump() const {
        std::string out;
        for (const TwvLink* l = state->runOptions.links; l != nullptr; l = l->next) {
            out += std::string(l->name) + " " + l->url;
            for (const TwvLinkParam* p = l->params; p != nullptr; p = p->next)
                out += " " + std::string(p->target) + "<-" + p->source + (p->required ? "!" : "");
            out += " (" + std::to_string(l->paramCount) + ");";
        }
        return out;
    }
};

TEST_F(LinkStmtTest, ALinkOfTheSameNameInOtherCaseReplacesTheFirst) {
    EXPECT_EQ(links("UIEXTLINK 'Desk view' URL='http://a/{d}' PARAMETERS=(TARGET='{d}' SOURCE=Desk REQUIRED); "
                    "UIEXTLINK 'Plain' URL='http://p/'; "
                    "UIEXTLINK 'DESK VIEW' URL='http://b/{d}/{r}' "
                    "PARAMETERS=(TARGET='{d}' SOURCE=Desk, TARGET='{r}' SOURCE=Region REQUIRED);"),
              -1);
    EXPECT_EQ(dump(), "DESK VIEW http://b/{d}/{r} {d}<-Desk {r}<-Region! (2);Plain http://p/ (0);");
    EXPECT_EQ(state->runOptions.links->linkCount, 2);
    /* the texts are the pool's, not the statement's parse data */
    parse("TASK=QUERY;");
    EXPECT_EQ(dump(), "DESK VIEW http://b/{d}/{r} {d}<-Desk {r}<-Region! (2);Plain http://p/ (0);");
}

TEST_F(LinkStmtTest, SourcesThatAreNotKeyVariablesAreDropped) {
    EXPECT_EQ(links("UIEXTLINK 'L' URL='http://l/' PARAMETERS=(TARGET='a' SOURCE=_scenario_, TARGET='b' "
                    "SOURCE=Nosuch, TARGET='c' SOURCE=region);"),
              -1);
    /* a run without class variables checks nothing */
    EXPECT_EQ(TwvLinkVerifySources(state.get()), 0);
    state->classVars.keyNameInfo = keys;
    state->classVars.keyCount = 2;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvLinkVerifySources(state.get()), 1);
    EXPECT_EQ(notes(), std::vector<int32_t>{2036});
    EXPECT_EQ(argsOf(2036), "Nosuch L");
    EXPECT_EQ(dump(), "L http://l/ a<-_scenario_ c<-region (2);");
    EXPECT_EQ(TwvLinkVerifySources(state.get()), 0);
}

}  // namespace
