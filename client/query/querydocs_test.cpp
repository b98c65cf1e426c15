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
