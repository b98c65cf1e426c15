/*
** Tests of reading a cube manifest into the cube's node records: the
** six- and eight-column layout (file kinds, HDFS files, schema files by
** name), the two-column layout read from the file names' ends, and the
** tables refused: a layout of another width, a malformed file name, more
** nodes than records, a schema the cube does not hold.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/admin/twvadmin.h"
#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvschema.h"
#include "testlib/frontfixture.h"

namespace {

const double kMissing = std::nan("");

class ManifestTest : public FrontTest {
protected:
    std::vector<TwvCubeMachine> records = std::vector<TwvCubeMachine>(3);   /* workers 0 and 1, the head node */
    TwvSchemaEntry schemas[4] = {};
    QovpTableRef ref{};

    void SetUp() override {
        FrontTest::SetUp();
        state->taskKind = TWV_TASK_UPDATECUBE;
        for (int32_t i = 0; i < 3; ++i) {
            records[static_cast<size_t>(i)].sequence = i;
            std::strcpy(records[static_cast<size_t>(i)].machine, i < 2 ? "old" : "head");
            std::strcpy(records[static_cast<size_t>(i)].files[1], "/kept/price");
        }
        state->gridClient.cubeMachines = records.data();
        state->gridClient.cubeMachineCount = 3;
        state->gridClient.subCubeCount = 1;
        const char* names[4] = {"issuers", "plain", "regions", "sectors"};
        for (int32_t i = 0; i < 4; ++i) {
            std::strcpy(schemas[i].name, names[i]);
            if (i + 1 < 4) schemas[i].next = &schemas[i + 1];
        }
        state->schemaInfo.head = &schemas[0];
        state->schemaInfo.tail = &schemas[3];
        state->schemaInfo.count = 4;
        std::strcpy(ref.libref, "WORK");
        std::strcpy(ref.member, "MAN");
        ref.nameKind = 2;
        ref.direction = 1;
        state->outputRequests.manifest.ref = &ref;
    }
    void TearDown() override {
        state->gridClient.cubeMachines = nullptr;
        state->gridClient.cubeMachineCount = 0;
        state->schemaInfo = RgrdSchemaInfo{};
        state->outputRequests.manifest.ref = nullptr;
        FrontTest::TearDown();
    }
    /* Read the manifest as a step: its result (the step's exit code when it ended the run). */
    int32_t read() {
        int32_t rc = -7;
        const int32_t code = step([&] { rc = TwvReadManifest(state.get(), records.data(), 1); });
        return code == -1 ? rc : 1000 + code;
    }
    bool noted(int32_t number) {
        for (int32_t n : notes())
            if (n == number) return true;
        return false;
    }
};

const std::vector<TableCol> kEight = {{"CUBEIDX", 0}, {"RANKIDX", 0},   {"FILEIDX", 0},    {"NODE", 512},
                                      {"PATHNAME", 512}, {"FILENAME", 512}, {"SCHEMANAME", 32}, {"LOGCUBEIDX", 0}};

/*
** The eight-column form: each worker's rows fill its record (the node's
** name replaced, file 1 the levelizations, 1000 the HDFS initial file, a
** path not given kept), schema rows give the file of the schema they name
** on their node (2003: the fourth schema), and the closing row changes
** nothing.
*/
TEST_F(ManifestTest, TheEightColumnFormFillsTheRecordsAndTheSchemasFiles) {
    writeWorkTable("MAN", kEight,
                   {{0.0, 0.0, 1.0, std::string("n0"), std::string("/d0/"), std::string("c_C000000_1_levmap"),
                     std::string(""), kMissing},
                    {0.0, 0.0, 1000.0, std::string("n0"), std::string("/h/"), std::string("init0"), std::string(""),
                     kMissing},
                    {0.0, 0.0, 2000.0, std::string("n0"), std::string("/s/"), std::string("iss0"),
                     std::string("ISSUERS"), 0.0},
                    {0.0, 1.0, 2.0, std::string("n1"), std::string("/d1/"), std::string("c_C000001_1_price"),
                     std::string(""), kMissing},
                    {0.0, 1.0, 2003.0, std::string("n1"), std::string("/s/"), std::string("sec1"),
                     std::string("sectors"), 0.0},
                    {0.0, 2.0, 0.0, std::string("head"), std::string(""), std::string(""), std::string(""), kMissing}});
    ASSERT_EQ(read(), 0) << ::testing::PrintToString(notes());
    EXPECT_STREQ(records[0].machine, "n0");
    EXPECT_STREQ(records[0].files[0], "/d0/c_C000000_1_levmap");
    EXPECT_STREQ(records[0].hdfsInitial, "/h/init0");
    EXPECT_STREQ(records[0].files[1], "/kept/price") << "a path the manifest does not give stays";
    EXPECT_STREQ(records[1].machine, "n1");
    EXPECT_STREQ(records[1].files[1], "/d1/c_C000001_1_price");
    EXPECT_STREQ(records[2].machine, "head");
    ASSERT_EQ(schemas[0].nodeFileCount, 2);
    EXPECT_EQ(schemas[0].mode, 1) << "kept on the nodes now";
    EXPECT_STREQ(schemas[0].nodeFiles, "/s/iss0");
    EXPECT_EQ(schemas[0].nodeFiles[TWV_SCHEMA_NODE_FILE_BYTES], '\0') << "no file on node 1";
    ASSERT_EQ(schemas[3].nodeFileCount, 2);
    EXPECT_STREQ(schemas[3].nodeFiles + TWV_SCHEMA_NODE_FILE_BYTES, "/s/sec1");
    EXPECT_EQ(schemas[1].nodeFiles, nullptr);
    EXPECT_EQ(schemas[1].mode, 0);
}

/*
** The two-column form, read from the file names' ends: the rows of node
** 3 fill the first record (prices and positions), those of node 5 the
** second; the node numbers only mark where a record begins.
*/
TEST_F(ManifestTest, TheTwoColumnFormTakesTheRecordsInTheOrderOfTheNodes) {
    writeWorkTable("MAN", {{"NODE", 64}, {"PATHNAME", 512}},
                   {{std::string("h3"), std::string("/c/x_C000003_0000000012_price")},
                    {std::string("h3"), std::string("/c/x_C000003_0000000012_pos")},
                    {std::string("h5"), std::string("/c/x_C000005_0000000012_price")}});
    ASSERT_EQ(read(), 0) << ::testing::PrintToString(notes());
    EXPECT_STREQ(records[0].machine, "h3");
    EXPECT_STREQ(records[0].files[1], "/c/x_C000003_0000000012_price");
    EXPECT_STREQ(records[0].files[5], "/c/x_C000003_0000000012_pos");
    EXPECT_STREQ(records[1].machine, "h5");
    EXPECT_STREQ(records[1].files[1], "/c/x_C000005_0000000012_price");
    EXPECT_STREQ(records[2].machine, "head");
}

TEST_F(ManifestTest, TablesThatDoNotDescribeTheCubeAreRefused) {
    struct Case {
        const char* what;
        std::vector<TableCol> cols;
        std::vector<std::vector<TableCell>> rows;
        int32_t note;             /* 0: none */
    } cases[] = {
        {"three columns", {{"NODE", 8}, {"PATHNAME", 64}, {"X", 0}}, {{std::string("a"), std::string("/p"), 1.0}}, 0},
        {"an identifier that is no number",
         {{"NODE", 8}, {"PATHNAME", 64}},
         {{std::string("a"), std::string("/c/x_C000003_12a_price")}},
         438},
        {"an unknown kind word", {{"NODE", 8}, {"PATHNAME", 64}}, {{std::string("a"), std::string("/c/x_C000003_12_prices")}}, 438},
        {"more nodes than records",
         {{"NODE", 8}, {"PATHNAME", 64}},
         {{std::string("a"), std::string("/c/x_C000001_1_price")},
          {std::string("b"), std::string("/c/x_C000002_1_price")},
          {std::string("c"), std::string("/c/x_C000003_1_price")},
          {std::string("d"), std::string("/c/x_C000004_1_price")}},
         438},
        {"a node the cube does not have",
         kEight,
         {{0.0, 7.0, 2.0, std::string("n7"), std::string("/d/"), std::string("p"), std::string(""), kMissing}},
         438},
        {"a schema the cube does not hold",
         kEight,
         {{0.0, 0.0, 2000.0, std::string("n0"), std::string("/s/"), std::string("f"), std::string("nosuch"), 0.0}},
         438},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeWorkTable("MAN", c.cols, c.rows);
        EXPECT_EQ(read(), 1);
        if (c.note != 0) {
            EXPECT_TRUE(noted(c.note)) << ::testing::PrintToString(notes());
        }
    }
    state->outputRequests.manifest.ref = nullptr;
    EXPECT_EQ(read(), 1) << "no MANIFEST= table";
    state->gridClient.cubeMachineCount = 0;
    state->outputRequests.manifest.ref = &ref;
    EXPECT_EQ(read(), 1);
    EXPECT_TRUE(noted(445)) << "no records to read into";
}

}  // namespace
