/*
** The project groups: one group for a named project or one per project in
** list order, the PROJECT bytes with their defaults and warnings, the
** method-name lists present only when not empty, and every failure row
** ending with its messages and nothing left open.
*/
#include "expwriters_test.h"

namespace {

using expt::bytes;

class ProjectTest : public expt::StoreTest {
protected:
    RiskOptionBlock* opts = nullptr;
    void SetUp() override {
        StoreTest::SetUp();
        opts = rskoptb(rs);
        ASSERT_NE(opts, nullptr);
    }
    void option(int32_t code, int32_t value, double d = 0) { ASSERT_EQ(rskopts(rs, code, opts, value, nullptr, 0, d), 0); }
    void text(int32_t code, const std::string& t) {
        ASSERT_EQ(rskopts(rs, code, opts, 0, t.data(), static_cast<int64_t>(t.size()), 0), 0);
    }
    /* Analysis options and the cash-flow note format of the session. */
    void options() {
        option(256, 1);
        option(118, 0, 0.5);
        option(101, 0, 0.05);
        option(104, 0, 0.1);
        option(105, 100);
        option(106, 2);
        option(108, 5);
        text(247, "COMMA12.2");
    }
    /* A project with every field of its own set. */
    RiskProject* full(const std::string& usn, RiskObjectHeader** o = nullptr) {
        RiskProject* p = project(usn, o);
        std::memcpy(p->currency, "eur", 3);
        p->runDate = 23000;
        p->analyses = names({"VaR1", "Stress"});
        p->addAssetLiabilityTypes = 1;
        return p;
    }
    /* PROJECT of full(name) with options() as the loader reads it. */
    std::string fullBytes(const std::string& usn) {
        qovt::ItemWriter w;
        w.fixed(usn, 32).lenText("").i32(0).raw("EUR").f64(23000);
        w.byte(1).byte(0).f64(0.5).f64(0.05).f64(0.1).i32(100).byte(1).byte(5);
        w.lenText("_CFNOTE_FMT_").lenText("COMMA").i32(12).i32(2);
        w.i32(2).lenText("VaR1").lenText("Stress").i32(1).i32(0);
        return bytes(w);
    }
    static std::string cfNone() { return bytes(qovt::ItemWriter().i32(0).i32(0).f64(0).i32(0)); }
};

/* Without a project every project gets a group in list order; a named project gets PROJSTORE_0 alone. */
TEST_F(ProjectTest, GroupsInListOrderOrTheNamedProjectAlone) {
    options();
    full("First");
    RiskObjectHeader* second = nullptr;
    full("Second", &second);
    full("Third");
    ASSERT_EQ(exportProjectInfo(rs, &x, root, nullptr, nullptr, 0), 0);
    EXPECT_EQ(wrap.openItems, 0);
    EXPECT_EQ(wrap.openGroups, 0);
    EXPECT_EQ(members(), (std::vector<std::wstring>{L"PROJSTORE_0", L"PROJSTORE_1", L"PROJSTORE_2"}));
    EXPECT_EQ(members({L"PROJSTORE_1"}), (std::vector<std::wstring>{L"PROJECT", L"RFT_METHNAMES", L"CF"}));
    EXPECT_EQ(item({L"PROJSTORE_0", L"PROJECT"}), fullBytes("First"));
    EXPECT_EQ(item({L"PROJSTORE_2", L"PROJECT"}), fullBytes("Third"));
    EXPECT_EQ(item({L"PROJSTORE_1", L"RFT_METHNAMES"}), std::string(4, '\0'));
    EXPECT_EQ(item({L"PROJSTORE_1", L"CF"}), cfNone());
    EXPECT_TRUE(messages().empty());

    ASSERT_TRUE(newStore());
    ASSERT_EQ(exportProjectInfo(rs, &x, root, second, nullptr, 0), 0);
    EXPECT_EQ(members(), std::vector<std::wstring>{L"PROJSTORE_0"});
    EXPECT_EQ(item({L"PROJSTORE_0", L"PROJECT"}), fullBytes("Second"));
}

/* No project symbols: 245 and failure, nothing written. */
TEST_F(ProjectTest, NoProjectsFail) {
    EXPECT_EQ(exportProjectInfo(rs, &x, root, nullptr, nullptr, 0), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_NOPROJECTS});
    EXPECT_TRUE(members().empty());
}

/*
** Blank currency USD, run date not above 0 as 0, pca written 0 with 190
** and cleared, the default note format, no analyses, netting sets without
** netting type (229), post-price methods (236); the method-name lists that
** are not empty, in their order, each a count and name fields.
*/
TEST_F(ProjectTest, DefaultsWarningsAndMethodLists) {
    RiskObjectHeader* o = nullptr;
    RiskProject* p = project("Bare", &o);
    p->runDate = -5;
    option(117, 1);
    p->nettingSet = 1;
    p->postVarMethods = names({"pv1"});
    p->computedMethods = names({"c1", "c2"});
    p->cptyInputMethods = names({"ci"});
    p->postPriceMethods = names({"pp"});
    ASSERT_EQ(exportProjectInfo(rs, &x, root, o, nullptr, 0), 0);
    EXPECT_EQ(rskoptInt(opts, 117), 0);
    EXPECT_EQ(messages(), (std::vector<int32_t>{EXP_M_POSTPRICE, EXP_M_PCA, EXP_M_NETTYPE}));
    EXPECT_EQ(qovt::hostMessages()[0].args, "Bare");
    EXPECT_EQ(members({L"PROJSTORE_0"}), (std::vector<std::wstring>{L"PROJECT", L"RFT_METHNAMES", L"COMP_METHNAMES",
                                                                     L"CINPUT_METHNAMES", L"PVAR_METHNAMES", L"CF"}));
    qovt::ItemWriter w;
    w.fixed("Bare", 32).lenText("").i32(0).raw("USD").f64(0);
    /* options never set: alpha 0.05, bandwidth 0.5 over 32 points, the first kernel and percentile definition */
    w.byte(0).byte(0).f64(0).f64(0.05).f64(0.5).i32(32).byte(0).byte(1);
    w.lenText("_CFNOTE_FMT_").lenText("NLNUM").i32(16).i32(2);
    w.i32(0).i32(0).i32(1);
    EXPECT_EQ(item({L"PROJSTORE_0", L"PROJECT"}), bytes(w));
    EXPECT_EQ(item({L"PROJSTORE_0", L"COMP_METHNAMES"}), bytes(qovt::ItemWriter().i32(2).fixed("c1", 32).fixed("c2", 32)));
    EXPECT_EQ(item({L"PROJSTORE_0", L"PVAR_METHNAMES"}), bytes(qovt::ItemWriter().i32(1).fixed("pv1", 32)));
}

/* The kernel option: 1, 2, 3 give 0, 1, 2; another value 203 and 0. */
TEST_F(ProjectTest, KernelOption) {
    RiskObjectHeader* o = nullptr;
    project("K", &o);
    const struct { int32_t option, kernel; bool warned; } cases[] = {{1, 0, false}, {2, 1, false}, {3, 2, false},
                                                                    {7, 0, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(newStore());
        option(106, c.option);
        qovt::clearHostRecords();
        ASSERT_EQ(exportProjectInfo(rs, &x, root, o, nullptr, 0), 0);
        const std::string got = item({L"PROJSTORE_0", L"PROJECT"});
        ASSERT_GT(got.size(), 32u + 4 + 4 + 3 + 8 + 2 + 24 + 4 + 1u);
        EXPECT_EQ(static_cast<int32_t>(got[32 + 4 + 4 + 3 + 8 + 2 + 24 + 4]), c.kernel) << c.option;
        EXPECT_EQ(messages(), c.warned ? std::vector<int32_t>{EXP_M_KERNEL} : std::vector<int32_t>{}) << c.option;
    }
}

/*
** A project with an option block of its own writes that block's analysis
** options and note format and clears its pca there; the kernel is still
** the session's option 106, kept in the project's block.
*/
TEST_F(ProjectTest, TheProjectsOwnOptionBlock) {
    RiskObjectHeader* o = nullptr;
    RiskProject* p = full("Own", &o);
    p->options = rskoptNew(rs);
    ASSERT_NE(p->options, nullptr);
    std::swap(opts, p->options);
    options();                       /* the project's block */
    option(117, 1);
    option(106, 3);
    std::swap(opts, p->options);
    option(101, 0, 0.99);            /* the session's own differ */
    option(117, 1);
    option(106, 2);
    text(247, "BEST8.");
    ASSERT_EQ(exportProjectInfo(rs, &x, root, o, nullptr, 0), 0);
    EXPECT_EQ(item({L"PROJSTORE_0", L"PROJECT"}), fullBytes("Own"));
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_PCA});
    EXPECT_EQ(rskoptInt(p->options, 117), 0);
    EXPECT_EQ(rskoptInt(opts, 117), 1);
    EXPECT_EQ(rskoptInt(p->options, 106), 2);
}

/*
** The input data: the first portfolio names the portfolio; market data and
** names of no data object are the market-data records (a record that
** cannot be written fails with 147); other data objects are left out.
*/
TEST_F(ProjectTest, PortfolioAndMarketDataFromTheInputData) {
    RiskObjectHeader* o = nullptr;
    RiskProject* p = project("P", &o);
    input(p, "SRC");
    input(p, "BONDS");
    registered(RSK_TYPE_SOURCE, "Src", nullptr);
    registered(RSK_TYPE_PORTFOLIO, "Bonds", nullptr);
    ASSERT_EQ(exportProjectInfo(rs, &x, root, o, nullptr, 0), 0);
    EXPECT_EQ(item({L"PROJSTORE_0", L"PROJECT"}).substr(32, 13), bytes(qovt::ItemWriter().lenText("Bonds").i32(0)));

    ASSERT_TRUE(newStore());
    input(p, "NOSUCH");
    qovt::clearHostRecords();
    EXPECT_EQ(exportProjectInfo(rs, &x, root, o, nullptr, 0), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_MDFAILED});
    EXPECT_EQ(wrap.openItems, 0);
    EXPECT_EQ(wrap.openGroups, 0);
}

/*
** Each failure row: its messages, failure, no later group, and nothing
** left open (the group closed too).
*/
TEST_F(ProjectTest, FailureRowsCloseWhatTheyOpened) {
    options();
    full("One");
    full("Two");
    struct Case {
        const wchar_t* failOpen;
        int32_t failWriteAt;          /* counted over every write of the run */
        std::vector<int32_t> msgs;
        const char* what;
    };
    /* Writes of PROJECT One: 1 name; RFT_METHNAMES 2; 3 portfolio; 4 market-data count; 5 numeraire; 6 run date;
       7..14 options; 15..20 note format entry; 21 analysis count, 22-25 the names; 26, 27 the flags; CF 28... */
    const Case cases[] = {
        {L"PROJSTORE_0", 0, {EXP_M_ITEMNOTOPEN}, "group"},
        {L"PROJECT", 0, {EXP_M_ITEMNOTOPEN}, "PROJECT"},
        {L"RFT_METHNAMES", 0, {EXP_M_ITEMNOTOPEN, EXP_M_METHNAMES}, "RFT open"},
        {L"CF", 0, {EXP_M_VERSIONITEM, EXP_M_CFFAILED}, "CF open"},
        {L"", 1, {EXP_M_WRITE}, "name"},
        {L"", 2, {EXP_M_WRITE, EXP_M_METHNAMES}, "RFT write"},
        {L"", 3, {EXP_M_WRITE}, "portfolio"},
        {L"", 4, {EXP_M_WRITE, EXP_M_MDFAILED}, "market-data count"},
        {L"", 5, {EXP_M_WRITE, EXP_M_NUMERAIRE}, "numeraire"},
        {L"", 6, {EXP_M_WRITE, EXP_M_RUNDATE}, "run date"},
        {L"", 9, {EXP_M_WRITE, EXP_M_OPTIONS}, "an option"},
        {L"", 16, {EXP_M_FORMATWRITE, EXP_M_ANALYSESW}, "note format"},
        {L"", 23, {EXP_M_WRITE, EXP_M_ANALYSESW}, "an analysis"},
        {L"", 27, {EXP_M_WRITE}, "a flag"},
        {L"", 28, {EXP_M_CFWRITE, EXP_M_CFFAILED}, "CF"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(newStore());
        wrap.failOpen = c.failOpen;
        wrap.failWriteAt = c.failWriteAt;
        wrap.writes = 0;
        qovt::clearHostRecords();
        EXPECT_EQ(exportProjectInfo(rs, &x, root, nullptr, nullptr, 0), 1) << c.what;
        EXPECT_EQ(messages(), c.msgs) << c.what;
        EXPECT_EQ(wrap.openItems, 0) << c.what;
        EXPECT_EQ(wrap.openGroups, 0) << c.what;
        const std::vector<std::wstring> groups = members();
        EXPECT_TRUE(groups.size() <= 1) << c.what;
    }
}

/*
** RFT_METHNAMES: the project's transformation sets resolved in order, each
** item once (case-blind), a method or matrix by its object's name, another
** type by its item's; a set or a matrix the session lacks fails (198, 197).
*/
TEST_F(ProjectTest, TransformationSetsResolveIntoTheirNames) {
    RiskObjectHeader* o = nullptr;
    RiskProject* p = project("P", &o);
    auto set = [&](const char* setName, std::vector<std::pair<int32_t, std::string>> items) {
        auto* rft = static_cast<RiskRftSet*>(rs->pool->alloc(rs->pool, sizeof(RiskRftSet), QOV_ALLOC_ZERO));
        for (const auto& [type, itemName] : items) {
            NameValue n = name(itemName);
            ASSERT_EQ(rskprsa(rs, rft, type, &n, 0), 0);
        }
        registered(38, setName, rft);
    };
    set("SetA", {{3, "Rft1"}, {5, "Pmx1"}, {9, "Other"}});
    set("SetB", {{3, "rft1"}, {3, "Rft2"}});
    set("SetC", {{5, "Pmx9"}});
    registered(21, "Pmx1", rs->pool->alloc(rs->pool, sizeof(RiskParamMatrix), QOV_ALLOC_ZERO));
    p->rftSets = names({"SetA", "SetB"});
    ASSERT_EQ(exportProjectInfo(rs, &x, root, o, nullptr, 0), 0);
    EXPECT_EQ(item({L"PROJSTORE_0", L"RFT_METHNAMES"}),
              bytes(qovt::ItemWriter().i32(4).lenText("Rft1").lenText("PMX1").lenText("Other").lenText("Rft2")));
    EXPECT_EQ(rs->rftCount, 4);
    for (const char* missing : {"Nope", "SetC"}) {
        ASSERT_TRUE(newStore());
        qovt::clearHostRecords();
        p->rftSets = names({"SetB", missing});
        EXPECT_EQ(exportProjectInfo(rs, &x, root, o, nullptr, 0), 1) << missing;
        EXPECT_EQ(messages(), (std::vector<int32_t>{EXP_M_RESOLVE, EXP_M_METHNAMES})) << missing;
        EXPECT_EQ(wrap.openItems, 0) << missing;
    }
}

}  // namespace
