/*
** The methods' message table of a PRICE run through quvirel: the bond
** portfolio example with its pricing method writing one message per price
** through its message object and the PRICE step asking for MSGDS=. Every
** price the run exports comes back as one message line of the thread that
** priced it, with the parameter's name, type, value and extra text, and
** each thread's record numbers count its messages from 0; on one process
** and on two Captains on test hosts of their own.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

/* The copy at work with its method writing a message per price (unless quiet) and its PRICE step keeping them in mkt.msgs. */
bool writeMessagesCopy(const fs::path& work, bool quiet = false) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string method = slurp(work / "bond.mth");
    const std::string value = "    _value_ = pv;\n";
    const size_t at = method.find(value);
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string price = "OUTINSTVALS=mkt.values";
    const size_t p = program.find(price);
    const size_t query = program.find("/* the queries of the cube");
    if (at == std::string::npos || p == std::string::npos || query == std::string::npos) return false;
    if (!quiet) method.insert(at + value.size(), "    _msgds_.setParmN('VALUE', pv, currency, 'priced');\n");
    program.erase(query);
    program.replace(p, price.size(), price + " MSGDS=mkt.msgs");
    program += "EXPORT TABLE mkt.msgs TO 'cube/msgs.csv';\n";
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::trunc) << method;
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return true;
}

/*
** The messages of the copy at work are its exported prices, one line each
** with its bond's currency, written by a pricing thread of one of ranks
** Captains, each thread's record numbers counting its lines from 0.
*/
void expectMessagesOfPrices(const fs::path& work, int32_t ranks) {
    const auto prices = csvRows(work / "cube" / "prices.csv");
    const auto lines = csvRows(work / "cube" / "msgs.csv");
    ASSERT_EQ(prices.size(), 36u * 313u);
    ASSERT_EQ(lines.size(), prices.size()) << slurp(work / "run.log");
    /* every price with its bond's currency, as the method saw them (before conversion), once each */
    std::map<std::pair<std::string, double>, int> expected, seen;
    for (const auto& r : prices) ++expected[{r.at("Currency"), csvNumber(r.at("ReturnedValue"))}];
    std::map<std::pair<int, int>, std::vector<long>> records;   /* (rank, thread) -> its record numbers in table order */
    for (const auto& l : lines) {
        EXPECT_EQ(l.at("Parameter"), "VALUE");
        EXPECT_EQ(l.at("ParameterType"), "N");
        EXPECT_EQ(l.at("Message"), "priced");
        EXPECT_EQ(l.at("CVal"), "\"\"") << "a blank text exports as an empty quoted field";
        ++seen[{l.at("Extra"), csvNumber(l.at("NVal"))}];
        records[{std::stoi(l.at("RankId")), std::stoi(l.at("ThreadId"))}].push_back(std::stol(l.at("RecordNumber")));
    }
    EXPECT_TRUE(seen == expected) << "the messages are not the exported prices";
    EXPECT_EQ(records.size(), static_cast<size_t>(ranks * kThreads)) << "every pricing thread writes its own lines";
    for (const auto& [who, numbers] : records) {
        SCOPED_TRACE("rank " + std::to_string(who.first) + " thread " + std::to_string(who.second));
        EXPECT_GE(who.first, 0);
        EXPECT_LT(who.first, ranks);
        EXPECT_GE(who.second, 0);
        EXPECT_LT(who.second, kThreads);
        for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<long>(i));
    }
}

TEST(BondPortfolioMessages, EveryPriceComesBackAsOneMessageLineOfTheThreadThatPricedIt) {
    const fs::path work = fs::temp_directory_path() / ("bondmsgds-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMessagesCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    expectMessagesOfPrices(work, 1);
    fs::remove_all(work);
}

/* A method that writes no message still gives the table its nine columns, and no row. */
TEST(BondPortfolioMessages, WithoutMessagesTheTableHasItsNineColumnsAndNoRow) {
    const fs::path work = fs::temp_directory_path() / ("bondmsgds-quiet-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMessagesCopy(work, true)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    EXPECT_EQ(slurp(work / "cube" / "msgs.csv"), "RankId,ThreadId,RecordNumber,Parameter,ParameterType,CVal,NVal,Message,Extra\n");
    EXPECT_EQ(csvRows(work / "cube" / "prices.csv").size(), 36u * 313u) << "the prices are written as without the table";
    fs::remove_all(work);
}

/* The same run on three ranks, each on a test host of its own: both Captains' threads write their messages. */
TEST(BondPortfolioMessagesGrid, OnThreeHostsEveryPriceComesBackOnceFromTheCaptainThatPricedIt) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondmsgds-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMessagesCopy(work)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    expectMessagesOfPrices(work, 2);
    fs::remove_all(work);
}

/*
** The messages the nodes write on three hosts through the host's server
** component are the lines the one-process run streams back: once sorted,
** and leaving out where each was written (rank, thread, record number),
** the two tables hold the same rows under the same columns.
*/
TEST(BondPortfolioMessagesGrid, OnThreeHostsTheMessageTableHoldsTheOneProcessRunsLines) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bondmsgds-rows-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("bondmsgds-rows-grid-" + std::to_string(getpid()));
    ASSERT_TRUE(writeMessagesCopy(one) && writeMessagesCopy(grid)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runCopy(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    auto lines = [](const fs::path& csv) {
        std::vector<std::string> out;
        for (auto row : csvRows(csv)) {
            for (const char* where : {"RankId", "ThreadId", "RecordNumber"}) EXPECT_EQ(row.erase(where), 1u) << where;
            std::string line;
            for (const auto& [column, value] : row) line += column + "=" + value + ";";
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> streamed = lines(one / "cube" / "msgs.csv"),
                                   written = lines(grid / "cube" / "msgs.csv");
    ASSERT_EQ(streamed.size(), 36u * 313u);
    EXPECT_TRUE(written == streamed) << written.size() << " lines beside " << streamed.size();
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

}  // namespace
