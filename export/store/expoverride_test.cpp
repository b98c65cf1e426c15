/*
** The override environment's name before anything is opened: library
** references of 1 to 8 letters, digits or '_' not starting with a digit
** (WORK without a period) and plain environment names pass; a name with
** ';' or quotes, nine characters or a leading digit is refused with
** 976/133 and nothing written. The override filters are kept on the
** session's list nodes: without a block of them, 598/2797 once and
** 976/151, and no FILTER item.
*/
#include "expwriters_test.h"
#include "qov/risk_filters.h"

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

/* The session pool refusing every block of list nodes. */
QOVPool* gRealPool = nullptr;
void* refuseNodeBlocks(QOVPool*, uint64_t size, uint32_t flags) {
    return size == 20 * sizeof(RskListNode) ? nullptr : gRealPool->alloc(gRealPool, size, flags);
}
QovStatus freeToRealPool(QOVPool*, void* block) { return gRealPool->free(gRealPool, block); }

TEST_F(OverrideStoreTest, FiltersWithoutListNodesAreRefused) {
    assignLib("ENVLIB", dir("envlib"));
    EDS* e = rskedsOpen(rs, "ENVLIB  ", nullptr, "risk", 4, 1);
    ASSERT_NE(e, nullptr);
    RiskObjectHeader* o = kit->object(10, "Big");
    auto* f = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
    static const char text[] = "Notional > 50";
    f->text = text;
    f->textLen = static_cast<int32_t>(sizeof text - 1);
    o->payload = f;
    o->listIndex = 2;
    KindTable* t = rskedsOpenDS(e, 2, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(rskedsWriteDS(t, o), 0);
    rskedsCloseDS(t);
    ExportContext ctx{};
    ctx.session = rs;
    ctx.items = &x;
    ctx.projectStore = root;

    ASSERT_EQ(exportOverrideFilters(&ctx, e->libref, "envlib.risk", 11), 0);
    EXPECT_EQ(item({L"FILTER"}), expt::bytes(qovt::writeFilters({{"BIG", text}})));

    ASSERT_TRUE(newStore());
    ctx.projectStore = root;
    rs->freeListNodes = nullptr; /* the nodes the first run gave back stay in the pool */
    rs->oomReported = 0;
    gRealPool = rs->pool;
    QOVPool refusing = *rs->pool;
    refusing.alloc = refuseNodeBlocks;
    refusing.free = freeToRealPool;
    rs->pool = &refusing;
    qovt::clearHostRecords();
    const int32_t rc = exportOverrideFilters(&ctx, e->libref, "envlib.risk", 11);
    rs->pool = gRealPool;
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(qovt::hostMessageNumbers(598), std::vector<int32_t>{2797});
    EXPECT_EQ(messages(), std::vector<int32_t>{151});
    EXPECT_EQ(item({L"FILTER"}), "<none>");
    EXPECT_EQ(wrap.openItems, 0);
    rskedsClose(e);
}

}  // namespace
