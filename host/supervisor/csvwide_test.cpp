/*
** A table with 20,000 numeric columns (one per market state, as result
** tables can have) goes through IMPORT, EXPORT and back unchanged.
*/
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "supfixture.h"

namespace {

// Builds a 20,000-column CSV in memory, runs a program that imports it into a table and exports
// that table, then compares the two files byte for byte.
class CsvWide : public SupervisorTest {};

TEST_F(CsvWide, TwentyThousandNumericColumnsRoundTrip) {
    const std::string dir = librefPath("WORK") + "/wide";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    constexpr int kColumns = 20000;
    std::string csv;
    for (int c = 1; c <= kColumns; ++c) csv += (c > 1 ? "," : "") + ("S" + std::to_string(c));
    csv += "\n";
    for (int row = 1; row <= 3; ++row) {
        for (int c = 1; c <= kColumns; ++c) {
            csv += (c > 1 ? "," : "");
            // Each number encodes its position, so row 2, column 5 holds 200005 and a shifted cell
            // shows up; every 997th column holds "." instead.
            csv += (c % 997 == 0) ? "." : std::to_string(row * 100000 + c);
        }
        csv += "\n";
    }
    // The temporary stream closes at the end of this statement, so the data is flushed before the
    // program reads it.
    std::ofstream(dir + "/in.csv", std::ios::binary) << csv;
    const std::string prog = "LIBRARY res '" + dir + "';\n"
                             "IMPORT TABLE res.states FROM '" + dir + "/in.csv';\n"
                             "EXPORT TABLE res.states TO '" + dir + "/out.csv';\n";
    ASSERT_EQ(run(prog), 0) << (s()->messages.empty() ? "" : s()->messages.back().args);
    std::ifstream in(dir + "/out.csv", std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_EQ(out.str().size(), csv.size());
    // A plain bool check keeps a failure from printing both strings, each over 400,000 characters.
    EXPECT_TRUE(out.str() == csv) << "the exported file differs from the imported one";
}

}  // namespace
