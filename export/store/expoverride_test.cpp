/*
** The override environment's name before anything is opened: library
** references of 1 to 8 letters, digits or '_' not starting with a digit
** (WORK without a period) and plain environment names pass; a name with
** ';' or quotes, nine characters or a leading digit is refused with
** 976/133 and nothing written.
*/
#include "expwriters_test.h"

namespace {

TEST(OverrideName, PlainNamesPassOthersAreRefused) {
    struct Case {
        const char* env;
        int32_t rc;
        const char* libref; /* blank-padded, upper-cased */
        const char* name;
    } cases[] = {
        {"envlib.risk", 0, "ENVLIB  ", "risk"},
        {"E1", 0, "WORK    ", "E1"},
        {"_lib_9.Env_2", 0, "_LIB_9  ", "Env_2"},
        {"ABCDEFGH.e", 0, "ABCDEFGH", "e"},
        {"ABCDEFGHI.e", 1, "", ""},
        {"lib;x.e", 1, "", ""},
        {"'lib'.e", 1, "", ""},
        {"\"lib\".e", 1, "", ""},
        {"9lib.e", 1, "", ""},
        {"lib.e;drop", 1, "", ""},
        {".e", 1, "", ""},
        {"lib.", 1, "", ""},
        {"", 1, "", ""},
    };
    for (const Case& c : cases) {
        char libref[8];
        const char* name = nullptr;
        int32_t nameLen = 0;
        const int32_t len = static_cast<int32_t>(std::strlen(c.env));
        EXPECT_EQ(expOverrideName(c.env, len, libref, &name, &nameLen), c.rc) << c.env;
        if (c.rc != 0) continue;
        EXPECT_EQ(std::string(libref, 8), c.libref) << c.env;
        EXPECT_EQ(std::string(name, static_cast<size_t>(nameLen)), c.name) << c.env;
    }
}

class OverrideStoreTest : public expt::StoreTest {};

/* A refused name: 976/133 naming it, result 1, the store left without items. */
TEST_F(OverrideStoreTest, RefusedNameWritesNothing) {
    ExportContext ctx{};
    ctx.session = rs;
    ctx.items = &x;
    ctx.projectStore = root;
    variable("Spot", 1);
    for (const char* env : {"lib;x.e", "ABCDEFGHI.e", "'a'.b"}) {
        qovt::clearHostRecords();
        EXPECT_EQ(exportRiskRMBOverride(&ctx, env, static_cast<int32_t>(std::strlen(env)), nullptr, 0), 1) << env;
        EXPECT_EQ(messages(), std::vector<int32_t>{133}) << env;
    }
    EXPECT_EQ(members(), std::vector<std::wstring>{});
}

}  // namespace
