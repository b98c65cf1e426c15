/*
** "PORTFOLIOS" from a hand-built session, byte for byte: the storage path
** location/_JQX_PORTS/name in lower case (976/159 when it is missing), the
** counterparty and mitigation data sets of the position data with their
** libraries, members, types and mappings (a mapping of a column to the
** variable of its own name left out) and their end marks; a portfolio
** without position data; names that are no plain names.
*/
#include <sys/stat.h>

#include <cstring>

#include "expwriters_test.h"

namespace {

using expt::bytes;
using qovt::ItemWriter;

constexpr int32_t kPortfolioType = 39;
constexpr int32_t kSourceType = 9;
constexpr int32_t kCptyDataType = 29;
constexpr int32_t kMitDataType = 31;

class PortfolioTest : public expt::StoreTest {
  protected:
    ExportContext ctx{};
    EnvironmentRecord env{};
    std::string envDir, mktDir;
    void SetUp() override {
        StoreTest::SetUp();
        envDir = dir("envlib");
        mktDir = dir("mkt");
        assignLib("MKT", mktDir);
        rskEnvRecordInit(&env, "ENVLIB", "risk", 4, nullptr, 0);
        std::memcpy(env.memberPath.buf, envDir.data(), envDir.size());
        env.memberPath.length = static_cast<int64_t>(envDir.size());
        rs->working = &env;
        ctx.session = rs;
    }
    void TearDown() override {
        rs->working = nullptr;
        StoreTest::TearDown();
    }
    void portfolio(const std::string& usn, const std::string& position) {
        auto* p = static_cast<RiskPortfolio*>(rs->pool->alloc(rs->pool, sizeof(RiskPortfolio), QOV_ALLOC_ZERO));
        std::memcpy(p->positionBuf, position.data(), position.size());
        p->position = NameValue{RSK_NAME_MAX, static_cast<int64_t>(position.size()), p->positionBuf};
        registered(kPortfolioType, usn, p);
    }
    RiskDataSetRef* ref(const std::string& n) {
        auto* r = static_cast<RiskDataSetRef*>(rs->pool->alloc(rs->pool, sizeof(RiskDataSetRef), QOV_ALLOC_ZERO));
        std::memcpy(r->nameBuf, n.data(), n.size());
        r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(n.size()), r->nameBuf};
        return r;
    }
    /* A data set of type on table with a type name, its mappings (column, variable) and target. */
    void dataSet(int32_t type, const std::string& usn, const std::string& table, const std::string& typeName,
                 const std::vector<std::pair<std::string, std::string>>& maps, int32_t target = 1) {
        auto* d = static_cast<RiskCptyData*>(rs->pool->alloc(rs->pool, sizeof(RiskCptyData), QOV_ALLOC_ZERO));
        std::memcpy(d->table, table.data(), table.size());
        d->tableLen = static_cast<int32_t>(table.size());
        if (!typeName.empty()) d->typeName = name(typeName);
        d->target = target;
        d->map = static_cast<RiskDataMap*>(rs->pool->alloc(rs->pool, sizeof(RiskDataMap), QOV_ALLOC_ZERO));
        for (const auto& [column, variable] : maps) {
            auto* m = static_cast<RiskDataMapItem*>(rs->pool->alloc(rs->pool, sizeof(RiskDataMapItem), QOV_ALLOC_ZERO));
            std::memcpy(m->column, column.data(), column.size());
            m->columnLen = static_cast<int16_t>(column.size());
            std::memcpy(m->nameBuf, variable.data(), variable.size());
            m->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(variable.size()), m->nameBuf};
            if (d->map->tail != nullptr) d->map->tail->next = m;
            else d->map->head = m;
            d->map->tail = m;
            ++d->map->count;
        }
        registered(type, usn, d);
    }
    /* Position data with its counterparty and mitigation data sets. */
    void position(const std::string& usn, const std::vector<std::string>& cpty, const std::vector<std::string>& mit) {
        auto* src = static_cast<RiskSource*>(rs->pool->alloc(rs->pool, sizeof(RiskSource), QOV_ALLOC_ZERO));
        for (int list : {1, 2}) {
            RiskDataSetRef** at = &src->lists[list];
            for (const std::string& n : list == 1 ? cpty : mit) {
                *at = ref(n);
                at = &(*at)->next;
                ++src->count[list];
            }
        }
        registered(kSourceType, usn, src);
    }
};

/*
** Bonds_EU with position data of one counterparty and two mitigation data
** sets (the second aiming at the net amount), then a portfolio without
** position data whose directory exists; only the missing one is noted.
*/
TEST_F(PortfolioTest, PathsAndDataSetsOfEachPortfolio) {
    dataSet(kCptyDataType, "Cp1", "mkt.cpty", "Corp", {{"RATE", "rate"}, {"RATE", "Coupon"}});
    dataSet(kMitDataType, "Mit1", "MKT.coll", "", {}, 1);
    dataSet(kMitDataType, "Mit2", "mkt.net", "", {{"AMT", "Amount"}}, 2);
    position("Pos", {"CP1"}, {"MIT1", "MIT2"});
    portfolio("Bonds_EU", "POS");
    portfolio("Plain", "");
    ::mkdir((envDir + "/_JQX_PORTS").c_str(), 0700);
    ::mkdir((envDir + "/_JQX_PORTS/plain").c_str(), 0700);
    qovt::clearHostRecords();
    ASSERT_EQ(exportPortfolios(&ctx, rs, &x, root), 0);
    ItemWriter w;
    w.i32(2).lenText("BONDS_EU").lenText(envDir + "/_JQX_PORTS/bonds_eu").i32(1);
    w.lenText(mktDir).i32(8).fixed("MKT     ", 8).lenText("cpty").lenText("Corp").lenText("RATE").lenText("Coupon");
    w.i32(-1).i32(2);
    w.lenText(mktDir).i32(8).fixed("MKT     ", 8).lenText("coll").lenText("").i32(-1);
    w.lenText(mktDir).i32(8).fixed("MKT     ", 8).lenText("net").lenText("").lenText("AMT").lenText("Amount").i32(-2);
    w.lenText("PLAIN").lenText(envDir + "/_JQX_PORTS/plain").i32(0).i32(0);
    EXPECT_EQ(item({L"PORTFOLIOS"}), bytes(w));
    EXPECT_EQ(messages(), std::vector<int32_t>{159});
    EXPECT_EQ(wrap.openItems, 0);
}

/* No portfolios: the count 0. A data set whose library is not assigned fails the item, closed once. */
TEST_F(PortfolioTest, EmptyAndUnresolvedLibrary) {
    ASSERT_EQ(exportPortfolios(&ctx, rs, &x, root), 0);
    EXPECT_EQ(item({L"PORTFOLIOS"}), bytes(ItemWriter().i32(0)));
    ASSERT_TRUE(newStore());
    dataSet(kCptyDataType, "Cp1", "nolib.cpty", "", {});
    position("Pos", {"CP1"}, {});
    portfolio("Book", "POS");
    EXPECT_EQ(exportPortfolios(&ctx, rs, &x, root), 1);
    EXPECT_EQ(wrap.closes, 1);
    EXPECT_EQ(wrap.openItems, 0);
}

/*
** A portfolio's name joins its storage path, so only a plain name of
** letters, digits or '_' (32 at most) is written: others fail the item,
** closed once.
*/
TEST_F(PortfolioTest, OnlyPlainNamesAreWritten) {
    const struct {
        std::string name;
        int32_t rc;
    } cases[] = {
        {"Book_32_ABCDEFGHIJKLMNOPQRSTUVWX", 0}, {"Book.x", 1}, {"../etc", 1}, {"Book x", 1}, {"Book;x", 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(newStore());
        wrap.closes = 0;
        portfolio(c.name, "");
        EXPECT_EQ(exportPortfolios(&ctx, rs, &x, root), c.rc) << c.name;
        EXPECT_EQ(wrap.closes, 1) << c.name;
        EXPECT_EQ(wrap.openItems, 0) << c.name;
        if (c.rc == 0) {
            EXPECT_NE(item({L"PORTFOLIOS"}), "<none>") << c.name;
        }
        std::string n = c.name;
        NameValue nv{static_cast<int64_t>(n.size()), static_cast<int64_t>(n.size()), n.data()};
        ASSERT_EQ(rsksymf(rs, rsp_get_rsksymtbl(rs, kPortfolioType, 0), &nv), 0) << c.name;
    }
}

}  // namespace
