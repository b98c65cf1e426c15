/*
** Queries in runs with schemas, through quvirel: the bond example priced
** into a cube with a SCHEMA of its bonds' issuers. The client's key
** variables are then the cross-class variables and the issuer, and the
** example's own queries, which leave the issuer out, give the example's
** reference tables byte for byte. A query grouped by the issuer (named by
** the query stage's CROSSCLASSVARS) groups the bonds by their issuers,
** the bonds the schema leaves out in one group of their own. The base cells leave
** the issuer out and give every bond's price in every state. An update
** making the schema static stores it beside the cube and writes the
** descriptor again, and later runs read the schema from the nodes.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/*
** A copy of the example with the issuers' SCHEMA; the queries after the
** PRICE step are replaced when given, and without withExports the example's
** own exports of its statistics tables (and all after them) are left out.
*/
fs::path schemaCopy(const char* tag, const std::string& queries, bool withExports = true) {
    const fs::path work = fs::temp_directory_path() / (std::string(tag) + std::to_string(getpid()));
    copyWithIssuers(work);
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string classes = "CROSSCLASSVARS InstType InstID Currency;";
    const size_t at = program.find(classes), own = program.find("TAVREL TASK=QUERY"),
                 exports = program.find("EXPORT TABLE mkt.stat95");
    EXPECT_NE(at, std::string::npos);
    EXPECT_NE(own, std::string::npos);
    EXPECT_NE(exports, std::string::npos);
    if (at == std::string::npos || own == std::string::npos || exports == std::string::npos) return work;
    if (!queries.empty()) program.replace(own, exports - own, queries);
    program.replace(at, classes.size(), classes + "\n  SCHEMA issuers DATA=mkt.issuers CROSSCLASSVAR InstID;");
    const size_t first = program.find("TAVREL TASK=PRICE");
    EXPECT_NE(first, std::string::npos);
    if (first == std::string::npos) return work;
    program.insert(first, "IMPORT TABLE mkt.issuers FROM 'data/issuers.csv' COLUMNS=(INSTID $ 8, ISSUER $ 8);\n");
    if (!withExports) {
        const size_t from = program.find("EXPORT TABLE mkt.stat95");
        EXPECT_NE(from, std::string::npos);
        if (from != std::string::npos) program.erase(from);
    }
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return work;
}

/* The update that makes the issuers' schema static. */
const char* const kStaticUpdate =
    "TAVREL TASK=UPDATECUBE CUBE='cube/bonds';\n"
    "  SCHEMA issuers DATA=mkt.issuers CROSSCLASSVAR InstID STATIC;\n"
    "RUN;\nQUIT;\n";

TEST(BondPortfolioSchemaQuery, TheExamplesQueriesOnACubeWithASchemaGiveTheReferenceTables) {
    const fs::path work = schemaCopy("bondschemaq-", "");
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-85]"), std::string::npos) << log;
    for (const char* name : {"stat95", "stat99"})
        EXPECT_EQ(slurp(work / "cube" / (std::string(name) + ".csv")),
                  slurp(Example{}.dir / (std::string(name) + "-reference.csv")))
            << name;
    fs::remove_all(work);
}

/*
** A query by the issuer and one by the bond in one step, run with env:
** each issuer's row (ACME, BETA, GAMMA each issue one bond) holds its
** bond's figures field for field, and the 33 bonds without an issuer are
** one group under the blank text, with a warning that counts them.
*/
void expectBondsByIssuer(const char* tag, const std::string& env) {
    const fs::path work = schemaCopy(tag,
                                     "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
                                     "  OUTPUT SIMSTAT=mkt.byissuer ALPHA=0.05;\n"
                                     "  CROSSCLASSVARS Issuer InstID;\n"
                                     "  QUERY 'By issuer' Issuer;\n"
                                     "  QUERY 'By bond' InstID;\n"
                                     "RUN;\nQUIT;\n"
                                     "EXPORT TABLE mkt.byissuer TO 'cube/byissuer.csv';\n",
                                     false);
    const int status = runCopy(work, env);
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-85]"), std::string::npos) << "the issuer is a selected key variable\n" << log;
    EXPECT_NE(log.find("positions in cube 1 were not mapped to any foreign key value for 'ISSUER'"), std::string::npos)
        << log;
    const auto rows = bondtail::csvRows(work / "cube" / "byissuer.csv");
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> by;
    for (const auto& r : rows) {
        std::map<std::string, std::string> figures = r;
        figures.erase("ISSUER");
        figures.erase("InstID");
        by[{r.at("ISSUER"), r.at("InstID")}] = figures;
    }
    ASSERT_EQ(rows.size(), 4u + 36u) << log;
    for (const auto& [issuer, bond] :
         std::vector<std::pair<std::string, std::string>>{{"ACME", "B01"}, {"BETA", "B02"}, {"GAMMA", "B03"}}) {
        SCOPED_TRACE(issuer);
        ASSERT_EQ(by.count({issuer, "+"}), 1u);
        ASSERT_EQ(by.count({"+", bond}), 1u);
        EXPECT_EQ(by.at({issuer, "+"}), by.at({"+", bond})) << "the issuer's one bond";
    }
    ASSERT_EQ(by.count({"_#_", "+"}), 1u) << "the bonds without an issuer";
    EXPECT_EQ(by.at({"_#_", "+"}).at("NInst"), "33");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioSchemaQuery, AQueryByTheForeignKeyGroupsTheBondsByTheirIssuers) {
    expectBondsByIssuer("bondschemafk-", "");
}

/* The same on three ranks, each Captain on a test host of its own, loading the issuers' values together. */
TEST(BondPortfolioSchemaQuery, OnThreeHostsAQueryByTheForeignKeyGroupsTheBondsByTheirIssuers) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectBondsByIssuer("bondschemafk-grid-", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
}

TEST(BondPortfolioSchemaQuery, TheBaseCellsOfACubeWithASchemaAreEveryBondsPriceInEveryState) {
    const fs::path work = schemaCopy("bondschemabc-",
                                     "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
                                     "  OUTPUT BASECELLS=mkt.bc;\n"
                                     "  CROSSCLASSVARS InstType InstID Currency;\n"
                                     "RUN;\n"
                                     "QUIT;\n"
                                     "EXPORT TABLE mkt.bc TO 'cube/bc.csv';\n",
                                     false);   /* the example's own exports of its statistics tables are not made here */
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("foreign key is not available"), std::string::npos) << log;
    const auto prices = bondtail::csvRows(work / "cube" / "prices.csv");
    const auto rows = bondtail::csvRows(work / "cube" / "bc.csv");
    ASSERT_FALSE(prices.empty()) << log;
    ASSERT_EQ(rows.size(), prices.size()) << log;
    std::map<std::pair<std::string, std::string>, std::string> value;
    for (const auto& p : prices) value[{p.at("InstID"), p.at("StateNumber")}] = p.at("VALUE");
    for (const auto& r : rows) {
        const auto at = value.find({r.at("InstID"), r.at("StateNumber")});
        ASSERT_NE(at, value.end()) << r.at("InstID") << " state " << r.at("StateNumber");
        EXPECT_EQ(std::stod(r.at("Value")), std::stod(at->second)) << r.at("InstID") << " state " << r.at("StateNumber");
        value.erase(at);
    }
    EXPECT_TRUE(value.empty()) << "every bond and state once";
    fs::remove_all(work);
}

/*
** CLEAN of the stored cube after an update made its schema static: the
** run cleans (it needs no portfolio, which only a pricing run asks for)
** and ends 0; the descriptor, the cube's files and the schema file kept
** beside them are gone, and the exported tables beside the cube stay.
*/
TEST(BondPortfolioSchemaQuery, ACleanAfterAnUpdateRemovesTheCubeAndItsSchemaFile) {
    const fs::path work = schemaCopy("bondschemaclean-",
                                     std::string(kStaticUpdate) + "TAVREL TASK=CLEAN CUBE='cube/bonds';\nRUN;\nQUIT;\n", false);
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("[975-194]"), std::string::npos) << "no portfolio is asked for\n" << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-2168]"), std::string::npos) << "the update ran first\n" << log;
    EXPECT_FALSE(fs::exists(work / "cube" / "bonds.rskcdesc")) << log;
    for (const auto& f : fs::directory_iterator(work / "cube")) {
        const std::string name = f.path().filename().string();
        EXPECT_NE(name.rfind("files_C", 0), 0u) << "a cube file left behind: " << name;
    }
    EXPECT_TRUE(fs::exists(work / "cube" / "prices.csv"));
    fs::remove_all(work);
}

/*
** An update of the cube making the issuers' SCHEMA static: the grid writes
** the whole table into a schema file beside the cube's own, the client
** keeps its name and writes the descriptor again around it, and the run
** ends 0. The example's queries after it give the reference tables.
*/
TEST(BondPortfolioSchemaQuery, AnUpdateStoresTheSchemaInAFileBesideTheCubeAndWritesTheDescriptorAgain) {
    const std::string program = slurp(Example{}.dir / "bond-portfolio.qv");
    const size_t queries = program.find("TAVREL TASK=QUERY"), exports = program.find("EXPORT TABLE mkt.stat95");
    ASSERT_NE(queries, std::string::npos);
    ASSERT_NE(exports, std::string::npos);
    const fs::path work = schemaCopy("bondschemaup-", kStaticUpdate + program.substr(queries, exports - queries));
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-2168]"), std::string::npos) << "the update's closing note\n" << log;
    EXPECT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc")) << log;
    std::string stored;
    for (const auto& f : fs::directory_iterator(work / "cube")) {
        const std::string name = f.path().filename().string();
        EXPECT_NE(name.back(), '~') << "a replacement left behind: " << name;
        if (name.find("_issuers_schema") != std::string::npos) stored = slurp(f.path());
    }
    ASSERT_FALSE(stored.empty()) << "no schema file beside the cube\n" << log;
    for (const char* v : {"B01", "B03", "ACME", "GAMMA"}) EXPECT_NE(stored.find(v), std::string::npos) << v;
    for (const char* name : {"stat95", "stat99"})
        EXPECT_EQ(slurp(work / "cube" / (std::string(name) + ".csv")),
                  slurp(Example{}.dir / (std::string(name) + "-reference.csv")))
            << name;
    fs::remove_all(work);
}

/*
** A later run on the updated cube, with no issuers' table any more: its
** schema comes from the nodes' file, so the issuer is a key variable (a
** query by it reaches the grid, which refuses it by name, instead of an
** unknown variable) and the example's queries give the reference tables.
*/
TEST(BondPortfolioSchemaQuery, ALaterRunReadsTheUpdatedSchemaFromTheNodes) {
    const fs::path work = schemaCopy("bondschemalater-", kStaticUpdate, false);
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    fs::remove(work / "data" / "issuers.csv");

    const std::string example = slurp(Example{}.dir / "bond-portfolio.qv");
    const size_t queries = example.find("TAVREL TASK=QUERY");
    ASSERT_NE(queries, std::string::npos);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
        << example.substr(queries)
        << "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
           "  OUTPUT SIMSTAT=mkt.byissuer ALPHA=0.05;\n"
           "  CROSSCLASSVARS Issuer;\n"
           "  QUERY 'By issuer' Issuer;\n"
           "RUN;\nQUIT;\n";
    const int queried = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(queried, 0) << log;
    EXPECT_EQ(log.find("[975-85]"), std::string::npos) << "the issuer is a key variable of the stored schema\n" << log;
    EXPECT_NE(log.find("The table MKT.BYISSUER has 4 observations"), std::string::npos)
        << "three issuers and the bonds without one\n"
        << log;
    for (const char* name : {"stat95", "stat99"})
        EXPECT_EQ(slurp(work / "cube" / (std::string(name) + ".csv")),
                  slurp(Example{}.dir / (std::string(name) + "-reference.csv")))
            << name;

    fs::remove_all(work);
}

/*
** A query on the updated cube after its schema file was lost on the node:
** the node names the file it cannot open and the schema, the client
** reports the cube's files as not loaded (not a parameter-matrix failure),
** and the run ends with an error instead of a query without the schema.
*/
TEST(BondPortfolioSchemaQuery, AMissingSchemaFileOnTheNodeIsReportedAsTheCubesFile) {
    const fs::path work = schemaCopy("bondschemalost-", kStaticUpdate, false);
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    bool removed = false;
    for (const auto& f : fs::directory_iterator(work / "cube"))
        if (f.path().filename().string().find("_issuers_schema") != std::string::npos) removed = fs::remove(f.path());
    ASSERT_TRUE(removed) << slurp(work / "run.log");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY mkt 'data';\n"
           "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
           "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n"
           "  CROSSCLASSVARS InstType;\n"
           "  QUERY 'Portfolio';\n"
           "RUN;\nQUIT;\n";
    EXPECT_NE(runCopy(work, ""), 0);
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("_issuers_schema' for input"), std::string::npos) << "the node names the file\n" << log;
    EXPECT_NE(log.find("The schema 'issuers' could not be read"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-857]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-2113]"), std::string::npos) << "not a parameter-matrix failure\n" << log;
    EXPECT_NE(log.find("TAVREL return code 1012"), std::string::npos) << log;
    fs::remove_all(work);
}

/*
** An update whose schemas' files a manifest table gives: the cube's schema
** file is moved after a first update kept it on the nodes, and the
** manifest names where it is now. The update records that file, and a
** later query by the issuer reaches the grid with the schema read from it
** (the grid refuses the query by name); without the manifest the moved
** file would not be found.
*/
TEST(BondPortfolioSchemaQuery, AnUpdateFromAManifestRecordsTheSchemaFileWhereTheManifestSaysItIs) {
    const fs::path work = schemaCopy("bondschemaman-", kStaticUpdate, false);
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    fs::path stored;
    for (const auto& f : fs::directory_iterator(work / "cube"))
        if (f.path().filename().string().find("_issuers_schema") != std::string::npos) stored = f.path();
    ASSERT_FALSE(stored.empty()) << slurp(work / "run.log");
    fs::create_directories(work / "cube" / "moved");
    fs::rename(stored, work / "cube" / "moved" / "issuers.schema");
    fs::remove(work / "data" / "issuers.csv");
    std::ofstream(work / "data" / "manifest.csv", std::ios::binary)
        << "CUBEIDX,RANKIDX,FILEIDX,NODE,PATHNAME,FILENAME,SCHEMANAME,LOGCUBEIDX\n"
           "0,0,2000,node0,cube/moved/,issuers.schema,issuers,0\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY mkt 'data';\n"
           "IMPORT TABLE mkt.manifest FROM 'data/manifest.csv' "
           "COLUMNS=(NODE $ 64, PATHNAME $ 256, FILENAME $ 128, SCHEMANAME $ 32);\n"
           "TAVREL TASK=UPDATECUBE CUBE='cube/bonds' MANIFEST=mkt.manifest;\n"
           "  SCHEMA _MANIFEST_;\n"
           "RUN;\nQUIT;\n"
           "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
           "  OUTPUT SIMSTAT=mkt.byissuer ALPHA=0.05;\n"
           "  CROSSCLASSVARS Issuer;\n"
           "  QUERY 'By issuer' Issuer;\n"
           "RUN;\nQUIT;\n";
    EXPECT_EQ(runCopy(work, ""), 0) << "the query by the issuer is answered";
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[975-2169]"), std::string::npos) << "the update from the manifest\n" << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-85]"), std::string::npos) << log;
    EXPECT_NE(log.find("The table MKT.BYISSUER has 4 observations"), std::string::npos)
        << "the schema was read from the file the manifest names\n"
        << log;
    fs::remove_all(work);
}

/*
** The update on three hosts with the issuers' table in a library of the
** in-memory engine: the client hands the table to the bridge under the
** number the update gives the schema, the nodes read it through the
** host's server component and write every Captain's schema file, and the
** run ends 0 with the update's closing note.
*/
TEST(BondPortfolioSchemaQueryGrid, OnThreeHostsAnUpdateReadsASchemaOfTheInMemoryEngineThroughTheNodes) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string update =
        "LIBRARY mem YXUIOLA 'memdata';\n"
        "IMPORT TABLE mem.issuers FROM 'data/issuers.csv' COLUMNS=(INSTID $ 8, ISSUER $ 8);\n"
        "TAVREL TASK=UPDATECUBE CUBE='cube/bonds';\n"
        "  SCHEMA issuers DATA=mem.issuers CROSSCLASSVAR InstID STATIC;\n"
        "RUN;\nQUIT;\n";
    const fs::path work = schemaCopy("bondschemamem-", update, false);
    fs::create_directories(work / "memdata");
    const int status = runCopy(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    const std::string log = slurp(work / "run.log") + slurp(work / "run.out");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("[975-2168]"), std::string::npos) << "the update's closing note\n" << log;
    EXPECT_EQ(log.find("server component"), std::string::npos) << log;
    size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(work / "cube")) {
        if (f.path().filename().string().find("_issuers_schema") == std::string::npos) continue;
        ++files;
        const std::string stored = slurp(f.path());
        for (const char* v : {"ACME", "GAMMA"}) EXPECT_NE(stored.find(v), std::string::npos) << f.path() << " " << v;
    }
    EXPECT_GE(files, 1u) << "no schema file of a Captain\n" << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work); /* a failed run's files stay to be read */
}

}  // namespace
