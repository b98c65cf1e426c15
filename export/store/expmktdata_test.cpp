/*
** The common market-data record: libref and member of the data set with
** the library's path, the interval, name and lookup key, the last word;
** a data set or library that cannot be resolved writes nothing, a failed
** write closes the leaf.
*/
#include "expstoredrv_test.h"
#include "itemfaults.h"
#include "zintqel2port.h"

namespace {

class MarketDataTest : public StoreTest {
protected:
    std::string libDir;
    void SetUp() override {
        StoreTest::SetUp();
        libDir = dir("hist");
        ASSERT_GE(xhlasn2("HIST", nullptr, libDir.c_str(), static_cast<int32_t>(libDir.size()), 0, nullptr), 0);
    }
    /* The record of md with last into a fresh MD item: the writer's result and the item's bytes. */
    std::pair<int32_t, std::string> record(RiskObjectHeader* md, int32_t last) {
        open();
        ExpLeaf leaf;
        EXPECT_EQ(expLeafOpen(x, ctx.projectStore, L"MD", -1, &leaf), 0);
        const int32_t rc = exportOneMarketDataInternal(rs, md, &leaf, last);
        if (rc != 1) {
            EXPECT_NE(leaf.item, nullptr) << "the leaf stays open";
        }
        expLeafClose(&leaf);
        return {rc, item(L"MD")};
    }
    qovt::SourceDesc source(const std::string& library, const std::string& member, int32_t type,
                            const std::string& name, const std::string& lookup, int32_t last) {
        qovt::SourceDesc s;
        s.path = library == "HIST    " ? libDir : std::string();
        s.library = library;
        s.member = member;
        s.type = type;
        s.name = name;
        s.extraText = lookup;
        s.extraNumber = last;
        return s;
    }
    std::string expected(const qovt::SourceDesc& s, const int32_t (&interval)[12]) {
        qovt::SourceDesc c = s;
        std::memcpy(c.interval, interval, sizeof interval);
        qovt::ItemWriter w;
        qovt::writeSource(w, c, 131);
        return bytes(w);
    }
};

/* "hist.rates" gives "HIST    " and rates with the library's directory; flag and lookup key as given. */
TEST_F(MarketDataTest, LibrefMemberPathIntervalAndLastWord) {
    RiskObjectHeader* md = market("Rates", 1, "hist.rates", "MONTH3.2", "KEY");
    const int32_t monthly[12] = {1, ZINT_MONTH, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    auto [rc, got] = record(md, 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, expected(source("HIST    ", "rates", 1, "RATES", "KEY", 1), monthly));
}

/* No libref: WORK and its directory; no lookup key: length 0; no interval: a date record of code 0. */
TEST_F(MarketDataTest, WorkLibraryNoLookupKeyNoInterval) {
    RiskObjectHeader* md = market("Cur", 3, "current");
    const int32_t none[12] = {1};
    auto [rc, got] = record(md, 0);
    ASSERT_EQ(rc, 0);
    char buf[1024];
    NameValue work{1024, 0, buf};
    ASSERT_EQ(rskpthSinglePathFromLibname(rs, "WORK    ", nullptr, 0, &work), 0);
    ASSERT_GT(work.length, 0);
    qovt::SourceDesc s = source("WORK    ", "current", 3, "CUR", "", 0);
    s.path.assign(work.text, static_cast<size_t>(work.length));
    EXPECT_EQ(got, expected(s, none));
    EXPECT_EQ(got.size(), 4 + s.path.size() + 12 + 4 + 7 + 4 + 48 + 4 + 3 + 4 + 4);
}

/* A data set that does not resolve, or no object for a symbol, writes nothing and gives 2. */
TEST_F(MarketDataTest, NothingWrittenForWhatCannotBeResolved) {
    for (const char* table : {"nolib.rates", "hist.not-a-name"}) {
        RiskObjectHeader* md = market(table, 1, table);
        auto [rc, got] = record(md, 0);
        EXPECT_EQ(rc, 2) << table;
        EXPECT_EQ(got, "") << table;
    }
    RiskObjectHeader* symbol = kit->object(40, "UNLOADED");
    open();
    ExpLeaf leaf;
    ASSERT_EQ(expLeafOpen(x, ctx.projectStore, L"MD", -1, &leaf), 0);
    EXPECT_EQ(exportOneMarketData(rs, symbol, &leaf), 2);
    EXPECT_NE(leaf.item, nullptr);
    expLeafClose(&leaf);
}

/* A failed write: 115 once, the leaf closed by the writer. */
TEST_F(MarketDataTest, FailedWriteClosesTheLeaf) {
    RiskObjectHeader* md = market("Rates", 1, "hist.rates");
    qovt::ItemStoreFaults faults;
    faults.failWriteAt = 3;
    qovt::installItemStoreFaults(k.h, &faults);
    QoveitemExt* fx = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(fx, nullptr);
    int32_t st = 0;
    const std::wstring w = wide();
    QoveitemStore* s = fx->openStore(fx, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    ExpLeaf leaf;
    ASSERT_EQ(expLeafOpen(fx, s, L"MD", -1, &leaf), 0);
    qovt::clearHostRecords();
    EXPECT_EQ(exportOneMarketDataInternal(rs, md, &leaf, 0), 1);
    EXPECT_EQ(leaf.item, nullptr);
    EXPECT_EQ(numbers(), (std::vector<int32_t>{115}));
    fx->discardStore(fx, s);
    fx->unload(fx);
    qovt::removeItemStoreFaults(k.h);
}

/* MKTDATA: the count of the symbols; the lag-data market data's record ends with 1, once more behind them when not listed. */
TEST_F(MarketDataTest, MarketDataItemAndTheLagDataRecord) {
    RiskObjectHeader* a = market("A", 3, "hist.a");
    RiskObjectHeader* b = market("B", 1, "hist.b");
    auto* lagPayload = static_cast<RiskMarketData*>(b->payload);
    RiskObjectHeader* other = kit->object(40, "L");
    other->payload = lagPayload;
    other->loadState = RSK_LOAD_COMPLETE;
    const int32_t none[12] = {1};
    auto rec = [&](const char* name, int32_t type, const char* member, int32_t last) {
        qovt::SourceDesc d = source("HIST    ", member, type, name, "", last);
        std::memcpy(d.interval, none, sizeof none);
        return d;
    };
    struct Case {
        RiskObjectHeader* lag;
        std::vector<qovt::SourceDesc> records;
    } cases[] = {
        {nullptr, {rec("A", 3, "a", 0), rec("B", 1, "b", 0)}},
        {b, {rec("A", 3, "a", 0), rec("B", 1, "b", 1)}},
        {other, {rec("A", 3, "a", 0), rec("B", 1, "b", 0), rec("L", 1, "b", 1)}},
    };
    for (const Case& c : cases) {
        ctx.historyMarketData = c.lag;
        open();
        ASSERT_EQ(exportMktData(&ctx, rs, x, ctx.projectStore), 0);
        qovt::ItemWriter w;
        w.i32(2);
        for (const qovt::SourceDesc& d : c.records) qovt::writeSource(w, d, 131);
        EXPECT_EQ(item(L"MKTDATA"), bytes(w)) << c.records.size();
    }
    ctx.historyMarketData = nullptr;
    static_cast<RiskMarketData*>(a->payload)->tableLen = 0;
    open();
    qovt::clearHostRecords();
    EXPECT_EQ(exportMktData(&ctx, rs, x, ctx.projectStore), 1);
    EXPECT_EQ(numbers(), std::vector<int32_t>{147});
}

}  // namespace
