/*
** The examples of docs/query-statements.md: each block of statements is
** parsed and made into its chain, which must be the chain the text shows
** under it. A BATCHBY= example is answered by the scripted General with
** the values its text names.
*/
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/front/twvparse.h"
#include "querytest.h"

namespace {

struct Example {
    std::string statements;
    std::vector<std::string> chain;
};

/* The ```tavrel blocks of the text with the "- `record`" lines after them. */
std::vector<Example> examples(const std::string& text) {
    std::vector<Example> out;
    std::istringstream in(text);
    std::string line;
    Example* open = nullptr;
    bool inBlock = false;
    while (std::getline(in, line)) {
        if (line == "```tavrel") {
            out.push_back({});
            open = &out.back();
            inBlock = true;
        } else if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            open->statements += line + "\n";
        } else if (open != nullptr && line.rfind("- `", 0) == 0 && line.size() > 4) {
            open->chain.push_back(line.substr(3, line.size() - 4));
        } else if (open != nullptr && line.rfind("## ", 0) == 0) {
            open = nullptr;
        }
    }
    return out;
}

class QueryDocsTest : public QueryTest {};

TEST_F(QueryDocsTest, EveryExampleMakesTheChainItShows) {
    std::ifstream f(std::string(TAVREL_SOURCE_DIR) + "/docs/query-statements.md");
    ASSERT_TRUE(f.good());
    std::stringstream all;
    all << f.rdbuf();
    const std::vector<Example> list = examples(all.str());
    ASSERT_GE(list.size(), 6u);
    for (const Example& e : list) {
        SCOPED_TRACE(e.statements);
        ASSERT_FALSE(e.chain.empty());
        clearChain();
        classVars({{"InstType", false, 32}, {"InstID", false, 8}, {"Currency", false, 3}});
        const bool batch = e.statements.find("BATCHBY=Currency") != std::string::npos;
        if (batch) {
            std::string script;
            for (int32_t w : {-31, 2, -1, 0, 1, -1, 0}) script += "read i32 " + std::to_string(w) + "\n";
            script += "write i32 3\nwrite i32 3\n";
            for (const char* c : {"EUR", "GBP", "USD"}) script += std::string("write i32 1\nwrite i32 1\nwrite text \"") + c + "\"\n";
            start(script);
        }
        const std::vector<QovpStmtNode*> nodes = parse("TASK=QUERY; " + e.statements);
        ASSERT_EQ(step([&] {
                      for (size_t i = 1; i < nodes.size(); ++i) TwvParseQueryStmt(state.get(), nodes[i]);
                  }),
                  -1);
        if (batch) expectPlayed(finish());
        EXPECT_EQ(shownChain(), e.chain);
    }
}

}  // namespace

namespace {

/*
** The QUERY step of the bond portfolio's road as the interpreter takes it:
** its statements wait in the pending list, the CROSSCLASSVARS pass runs
** first, and the QUERY pass makes the portfolio and the instrument-type
** records that the VaR, ES, mean and standard deviation rows come from.
*/
TEST_F(QueryDocsTest, TheRoadsQueryStepBecomesThePortfolioAndInstrumentTypeRecords) {
    classVars({{"InstType", false, 32}, {"InstID", false, 8}, {"Currency", false, 3}});
    const std::vector<QovpStmtNode*> nodes =
        parse("TASK=QUERY; QUERY 'Portfolio'; CROSSCLASSVARS InstType InstID Currency; "
              "QUERY 'By instrument type' InstType;");
    ASSERT_EQ(step([&] {
                  for (size_t i = 1; i < nodes.size(); ++i) Parse(state.get(), nodes[i]);
              }),
              -1);
    int32_t pending = 0;
    for (auto* p = static_cast<TwvPendingStmt*>(state->queryStmtsHead); p != nullptr; p = p->next) ++pending;
    EXPECT_EQ(pending, 3);
    ASSERT_EQ(step([&] {
                  TwvParseCurrentQueryStmts(state.get(), 0);
                  TwvParseCurrentQueryStmts(state.get(), 1);
              }),
              -1);
    EXPECT_EQ(state->queryStmtsHead, nullptr);
    EXPECT_EQ(shownChain(), (std::vector<std::string>{"{}", "{InstType}"}));
    const std::vector<CrossClass*> records = chain();
    EXPECT_STREQ(records[0]->stmtLabel, "Portfolio");
    EXPECT_STREQ(records[1]->stmtLabel, "By instrument type");
    for (CrossClass* r : records) {
        EXPECT_EQ(r->chainPos, TWV_CHAIN_ONLY);
        EXPECT_EQ(twvCq(r, OSTREL_CQ_FIRST_SET), 1);
        EXPECT_EQ(twvCq(r, OSTREL_CQ_NUM_SETS), -1);
        EXPECT_EQ(twvCq(r, OSTREL_CQ_ORDER_KEY_COUNT), 1);
        TwvQueryCheckClassVars(state.get(), r);
    }
    EXPECT_EQ(records[0]->rec.word0, 0);
    EXPECT_EQ(records[1]->rec.word0, 1);
    EXPECT_EQ(records[1]->rec.word4, 1);
}

}  // namespace
