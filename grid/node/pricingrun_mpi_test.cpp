/*
** The PRICE run with the user's methods under mpiexec -n 3: two Captains
** build the pricing program in step 5 and price every position on their
** own states; every price of their node price files is the methods'.
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "grid/node/gridrun.h"
#include "grid/node/pricingrun.h"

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
