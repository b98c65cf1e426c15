/*
** The PRICE run with the user's methods under mpiexec -n 3: two Captains
** build the pricing program in step 5 and price every position on their
** own states; every price of their node price files is the methods'.
*/
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "grid/node/gridrun.h"
#include "grid/node/pricingrun.h"
#include "qov/hdfs.h"

namespace {

TEST(PricingRunMpi, TwoCaptainsPriceTwentyPositionsOfTwoTypesWithTheirMethods) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    char tmpl[] = "/tmp/ostrel_pricing_mpi_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    ostrelt::GridRun r;
    const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
    ostrelt::PricingRun p;
    p.image.assign(image.begin(), image.end());
    p.workPath = std::string(dir) + "/";
    ASSERT_EQ(r.start(2, false), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    std::vector<ostrelt::NodeFiles> files;
    ostrelt::runPricing(client, 2, true, p, &files);
    const int32_t code = r.finish();
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
    EXPECT_EQ(client.transcript().find("ERROR"), std::string::npos) << client.transcript();
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 2, p), "") << client.transcript();
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

/*
** The same run keeping its cube in the distributed store (the stand-in
** with its data-node service): both Captains' parts form one table in
** rank order, and no Captain keeps a local slice file.
*/
TEST(PricingRunMpi, TwoCaptainsKeepTheirCubeInTheStoreAsOneTableInRankOrder) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    char tmpl[] = "/tmp/ostrel_hdfs_mpi_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    const std::string root = std::string(dir) + "/store", work = std::string(dir) + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    QovHdfsStore* s = nullptr;
    ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
    const std::string program = QOVH_HDFS_MPIDIR "/../bin/quvirel-hdfs";
    const pid_t service = fork();
    if (service == 0) {
        execl(program.c_str(), program.c_str(), "datanode", root.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 400 && access((root + "/datanode.port").c_str(), R_OK) != 0; ++i) usleep(5000);
    ostrelt::GridRun r;
    const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
    ostrelt::PricingRun p;
    p.image.assign(image.begin(), image.end());
    p.workPath = work + "/";
    p.hdfsCube = 1;
    ASSERT_EQ(r.start(2, false, "", "", {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + root}), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    std::vector<ostrelt::NodeFiles> files;
    ostrelt::runPricing(client, 2, true, p, &files);
    const int32_t code = r.finish();
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
    EXPECT_EQ(client.transcript().find("ERROR"), std::string::npos) << client.transcript();
    ASSERT_EQ(files.size(), 3u);
    for (int32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(files[static_cast<size_t>(c)].storedParts, 1);
        EXPECT_EQ(files[static_cast<size_t>(c)].names[1], "") << "the price file went into the store";
        EXPECT_GT(files[static_cast<size_t>(c)].sizes[1], 0u) << "its size stays in the record";
        EXPECT_EQ(files[static_cast<size_t>(c)].cubeName, files[2].cubeName);
    }
    ASSERT_FALSE(files[2].cubeName.empty());
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, (files[2].cubeName + ".yxurdat").c_str(), &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 2u);
    for (int32_t c = 0; c < 2; ++c) {
        int64_t size = 0;
        const int fd = s->ops->openBlock(s, blocks[static_cast<size_t>(c)].file.c_str(), &size);
        ASSERT_GE(fd, 0);
        int32_t offset = 0, part = -1;
        EXPECT_EQ(pread(fd, &offset, 4, 12), 4);
        EXPECT_EQ(pread(fd, &part, 4, offset + 16), 4);
        close(fd);
        EXPECT_EQ(part, c) << "the parts are joined in rank order";
    }
    int32_t localSlices = 0;
    for (const auto& e : std::filesystem::directory_iterator(work)) {
        const std::string n = e.path().filename().string();
        for (const char* stem : {"_levmap", "_price", "_mktsts", "_pos", "_result", "_params"})
            if (n.find("_C") != std::string::npos && n.size() > strlen(stem) &&
                n.compare(n.size() - strlen(stem), strlen(stem), stem) == 0)
                ++localSlices;
    }
    EXPECT_EQ(localSlices, 0) << "no Captain keeps a local slice file";
    qovhHdfsLocalClose(s);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

/* A method that does not parse fails step 5 on both Captains: every rank ends, the client reads 8807. */
TEST(PricingRunMpi, AMethodThatDoesNotParseEndsEveryRankAndTheClientReads8807) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    ostrelt::GridRun r;
    qovt::InstTypeDesc bond;
    bond.name = "BOND";
    bond.pricing = "PRICE_BOND";
    const std::vector<uint8_t> image = qovt::storeImage(
        r.k.h, ostrelt::environmentStore(r.k.h, {bond}, {{"PRICE_BOND", {"method PRICE_BOND kind=pricing;", "  _value_ = (1 +;",
                                                                         "endmethod;"}}}));
    ostrelt::PricingRun p;
    p.image.assign(image.begin(), image.end());
    p.types = {"BOND"};
    ASSERT_EQ(r.start(2, false), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    ostrelt::runPricing(client, 2, true, p, nullptr);
    const int32_t code = r.finish();
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_NE(client.transcript().find("The parsing of the pricing program failed."), std::string::npos)
        << client.transcript();
    EXPECT_NE(client.transcript().find("word 8807"), std::string::npos) << client.transcript();
    EXPECT_EQ(client.transcript().find("step 11"), std::string::npos) << client.transcript();
    EXPECT_NE(code, -1) << "mpiexec ended within its bound\n" << ostrelt::readFile(r.output);
}

}  // namespace
