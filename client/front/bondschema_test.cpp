/*
** Schemas through quvirel: the bond example priced with two SCHEMA tables
** of its bonds (their issuers, and a second issuer table of another name
** that the grid joins to the first), and SCHEMAVARS= naming the issuer and
** a key no schema has. The run ends with 0: the descriptions and rows
** reached the grid, which answered with its foreign keys (it notes the
** joined definition), and the unknown name draws its note. Kept with a
** cube, the schemas are recorded in its descriptor, and a QUERY run on the
** cube reads them back and opens their tables again.
*/
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

TEST(BondPortfolioSchema, APriceRunWithTwoSchemasSendsThemAndTheirForeignKeysComeBack) {
    const fs::path work = fs::temp_directory_path() / ("bondschema-" + std::to_string(getpid()));
    copyWithIssuers(work);
    std::ofstream(work / "data" / "issuers2.csv", std::ios::binary | std::ios::trunc) << "INSTID,ISSUER\nB01,DELTA\n";
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string classes = "CROSSCLASSVARS InstType InstID Currency;";
    const std::string statement = "OUTINSTVALS=mkt.values FILESPREFIX='cube/files';";
    const size_t at = program.find(classes), st = program.find(statement), queries = program.find("/* the queries of the cube");
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(st, std::string::npos);
    ASSERT_NE(queries, std::string::npos);
    program.erase(queries);
    program.replace(at, classes.size(),
                    classes + "\n  SCHEMA issuers DATA=mkt.issuers CROSSCLASSVAR InstID;"
                              "\n  SCHEMA others DATA=mkt.issuers2 CROSSCLASSVAR InstID;"
                              "\n  SCHEMA issuers DATA=mkt.issuers2 CROSSCLASSVAR InstID;");
    /* without a cube */
    program.replace(st, statement.size(), "OUTINSTVALS=mkt.values SCHEMAVARS=(Issuer NoSuchKey) DEBUG;");
    const std::string cube = "CUBE='cube/bonds' OUTALLPRICE";
    const size_t c = program.find(cube);
    ASSERT_NE(c, std::string::npos);
    program.replace(c, cube.size(), "OUTALLPRICE");
    const size_t first = program.find("TAVREL TASK=PRICE");
    ASSERT_NE(first, std::string::npos);
    program.insert(first, "IMPORT TABLE mkt.issuers FROM 'data/issuers.csv' COLUMNS=(INSTID $ 8, ISSUER $ 8);\n"
                          "IMPORT TABLE mkt.issuers2 FROM 'data/issuers2.csv' COLUMNS=(INSTID $ 8, ISSUER $ 8);\n");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("Statement not available"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-816]"), std::string::npos) << "the second SCHEMA issuers is ignored\n" << log;
    EXPECT_NE(log.find("The foreign key 'ISSUER' has already been defined."), std::string::npos)
        << "the grid read both descriptions and joined the second\n" << log;
    EXPECT_NE(log.find("[975-3006]"), std::string::npos) << "the unknown SCHEMAVARS= name\n" << log;
    EXPECT_NE(log.find("[975-573]"), std::string::npos) << "the foreign keys were read back\n" << log;
    /* the INSTVALS table carries the issuer SCHEMAVARS= asked for: the first schema's where both define a bond */
    std::ifstream in(work / "cube" / "values.csv");
    std::string header;
    ASSERT_TRUE(static_cast<bool>(std::getline(in, header))) << log;
    const auto cells = [](const std::string& line) {
        std::vector<std::string> out(1);
        for (char ch : line) {
            if (ch == ',') out.emplace_back();
            else if (ch != '"' && ch != '\r') out.back() += ch;
        }
        for (std::string& cell : out)
            while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        return out;
    };
    const std::vector<std::string> names = cells(header);
    size_t id = names.size(), issuer = names.size();
    for (size_t k = 0; k < names.size(); ++k) {
        if (strcasecmp(names[k].c_str(), "InstID") == 0) id = k;
        if (strcasecmp(names[k].c_str(), "Issuer") == 0) issuer = k;
    }
    ASSERT_LT(id, names.size()) << header;
    ASSERT_LT(issuer, names.size()) << "no Issuer column: " << header;
    std::map<std::string, std::string> issuers;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> row = cells(line);
        if (row.size() == names.size()) issuers[row[id]] = row[issuer];
    }
    EXPECT_EQ(issuers.size(), 36u);
    EXPECT_EQ(issuers["B01"], "ACME") << "the first defining schema's value, not the joined one's";
    EXPECT_EQ(issuers["B02"], "BETA");
    EXPECT_EQ(issuers["B03"], "GAMMA");
    EXPECT_EQ(issuers["B04"], "") << "a bond no schema has";
    fs::remove_all(work);
}

/*
** The QUERY run here only reads the cube back: the queries of a cube with
** a schema are run by BondPortfolioSchemaQuery.
*/
TEST(BondPortfolioSchema, ACubeKeepsItsSchemasAndAQueryRunReadsThemBack) {
    const fs::path work = fs::temp_directory_path() / ("bondschemacube-" + std::to_string(getpid()));
    copyWithIssuers(work);
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string classes = "CROSSCLASSVARS InstType InstID Currency;";
    const std::string statement = "OUTINSTVALS=mkt.values FILESPREFIX='cube/files';";
    const size_t at = program.find(classes), queries = program.find("/* the queries of the cube");
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(queries, std::string::npos);
    program.erase(queries);
    program += "TAVREL TASK=QUERY CUBE='cube/bonds' DEBUG;\nRUN;\nQUIT;\n";
    program.replace(at, classes.size(), classes + "\n  SCHEMA issuers DATA=mkt.issuers CROSSCLASSVAR InstID;");
    const size_t st = program.find(statement);
    ASSERT_NE(st, std::string::npos);
    program.replace(st, statement.size(), "OUTINSTVALS=mkt.values FILESPREFIX='cube/files' DEBUG;");
    const size_t first = program.find("TAVREL TASK=PRICE");
    ASSERT_NE(first, std::string::npos);
    program.insert(first, "IMPORT TABLE mkt.issuers FROM 'data/issuers.csv' COLUMNS=(INSTID $ 8, ISSUER $ 8);\n");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    EXPECT_NE(log.find("READ SCHEMA"), std::string::npos) << log;
    size_t opened = 0;
    for (size_t p = log.find("[975-2400] Rows of the table (rows, length, library, table): 3 MKT ISSUERS");
         p != std::string::npos;
         p = log.find("[975-2400] Rows of the table (rows, length, library, table): 3 MKT ISSUERS", p + 1))
        ++opened;
    EXPECT_EQ(opened, 2u) << "the table opened by the PRICE run's statement and again from the cube\n" << log;
    fs::remove_all(work);
}

}  // namespace
