/*
** The store file of the scripted empty runs is the test kit's store of
** that run, byte for byte (OSTREL_WRITE_STORE=1 writes it anew).
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "grid/node/emptyprice.h"
#include "grid/node/scripted_store.h"

namespace {

TEST(ScriptedStore, TheEmptyRunsFileIsTheTestKitsStoreOfThatRun) {
    qovt::Kernel k(ostrelt::extConfig());
    const std::vector<uint8_t> image = qovt::storeImage(k.h, ostrelt::emptyRunStore(k.h));
    ASSERT_FALSE(image.empty());
    const char* write = getenv("OSTREL_WRITE_STORE");
    if (write != nullptr && std::string(write) == "1") {
        std::ofstream out(OSTREL_TEST_DATA "/emptyrun.store", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    EXPECT_EQ(ostrelt::emptyRunImage(), std::string(image.begin(), image.end()));
}

}  // namespace
