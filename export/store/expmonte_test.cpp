/*
** The Monte Carlo store of a project with a two-variable model: its items
** in order with their exact bytes, the seeds, the copula section, the
** table names of the models and the cases that write no store (no
** analysis of its kind, a name too long, a model that does not read),
** and qovmonte's read of the written store.
*/
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "calendar.h"
#include "expmonte.h"
#include "expwriters_test.h"
#include "qov/ext/qovmonte.h"
#include "qov/tables.h"
#include "itemfaults.h"

namespace {

using expt::bytes;

constexpr const char* kModel =
    "* rates and exchange rates\n"
    "VAR Rate_USD 0.001 0.02\r\n"
    "VAR FX_EURUSD 0 0.1\n"
    "\n"
    "CORR rate_usd fx_eurusd 0.5\n";

class MonteTest : public expt::StoreTest {
  protected:
    RiskProject* p = nullptr;
    RiskAnalysis* a = nullptr;
    std::string montePath;

    void SetUp() override {
        StoreTest::SetUp();
        assignLib("MODLIB", dir("models"));
        catalogEntry("MODELS", "TWO", kModel);
        p = project("Proj");
        a = static_cast<RiskAnalysis*>(rs->pool->alloc(rs->pool, sizeof(RiskAnalysis), QOV_ALLOC_ZERO));
        a->type = 7;
        a->sim.generator = 5;
        a->sim.seed = 12345;
        a->sim.lambda = 0.94;
        a->sim.align = 'E';
        std::memcpy(a->sim.interval, "MONTH", 5);
        a->sim.intervalLen = 5;
        registered(34, "MC", a);
        p->analyses = names({"MC"});
        montePath = dir("monte") + "/_tavrel_monte.qoveitem";
    }
    /* The catalogue entry lib MODLIB, catalogue cat, entry of type MODPARMS with text. */
    void catalogEntry(const char* cat, const char* entry, const std::string& text) {
        XoCatalog* c = nullptr;
        ASSERT_EQ(xlopen("MODLIB  ", cat, static_cast<int32_t>(std::strlen(cat)), 2, &c), XO_OK);
        XoCatEntry* e = nullptr;
        ASSERT_EQ(xlmopen(c, entry, static_cast<int32_t>(std::strlen(entry)), "MODPARMS", 2, &e), XO_OK);
        ASSERT_EQ(xlmwrite(e, text.data(), static_cast<int64_t>(text.size())), XO_OK);
        XoMemberAttr attr{};
        ASSERT_EQ(xlmclose(e, 1, &attr), XO_OK);
        ASSERT_EQ(xlclose(c), XO_OK);
    }
    /* The store for MODEL= list (names joined with NULs) and seeds; the result code. */
    int32_t run(const std::vector<std::string>& models, int32_t seeds = 3, const char* project = "Proj") {
        std::string list;
        for (const std::string& m : models) list += m + '\0';
        const std::wstring w(montePath.begin(), montePath.end());
        return expMonteStore(seeds, rs, project, static_cast<int32_t>(std::strlen(project)), list.data(),
                             static_cast<int32_t>(list.size()), w.c_str(), static_cast<int32_t>(w.size()));
    }
    /* Read the written store in place of the fixture's; false when there is none. */
    bool openWritten() {
        /* the fixture's own store is given up; a store opened for reading is closed, since discarding removes it */
        if (root != nullptr) readingWritten ? host->closeStore(host, root) : host->discardStore(host, root);
        const std::wstring w(montePath.begin(), montePath.end());
        int32_t st = 0;
        root = host->openStore(host, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
        readingWritten = root != nullptr;
        return root != nullptr;
    }
    bool readingWritten = false;
    bool storeExists() const { return ::access(montePath.c_str(), F_OK) == 0; }
    std::vector<int32_t> monteMessages() { return qovt::hostMessageNumbers(936); }
};

/*
** A two-variable model: INFO, the compiled model, COV (triangle then
** diagonal), CONTROL (72-byte record, the 48-byte interval of the
** model's set-up, the empty copula section), VARS and three seeds.
*/
TEST_F(MonteTest, TwoVariableModelWritesEveryItemInOrder) {
    ASSERT_EQ(run({"MODLIB.MODELS.TWO"}), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(monteMessages().empty());
    ASSERT_TRUE(openWritten());
    EXPECT_EQ(members(), (std::vector<std::wstring>{L"INFO", L"MODEL_1", L"COV", L"CONTROL", L"VARS", L"SEED"}));
    EXPECT_EQ(item({L"INFO"}), bytes(qovt::ItemWriter().i32(1).i32(1)));
    EXPECT_EQ(item({L"MODEL_1"}), bytes(qovt::ItemWriter()
                                            .lenText("MODLIB.MODELS.TWO.MODPARMS")
                                            .i32(0)
                                            .i32(2)
                                            .f64(0.001)
                                            .f64(0.02)
                                            .f64(0.0)
                                            .f64(0.1)));
    const double v1 = 0.02 * 0.02, v2 = 0.1 * 0.1, c12 = 0.5 * 0.02 * 0.1;
    EXPECT_EQ(item({L"COV"}), bytes(qovt::ItemWriter().f64(v1).f64(c12).f64(v2).f64(v1).f64(v2)));

    qovt::ItemWriter control;
    control.i64(0).i32('m').i32(1).byte('E').byte(0).byte(0).raw(std::string(5, '\0')).f64(0.0);
    control.i32(0).i32(0).i32(1).i32(2).i32(0).i32(0).i32(0).i32(0).f64(0.0);
    ASSERT_EQ(control.bytes.size(), 72u);
    control.i32(1).i32(ZINT_MONTH).i32(1).i32(0);
    for (int i = 0; i < 7; ++i) control.i32(0);
    control.i32(0);
    control.raw(std::string(10, '\0')).i32(0).f64(0.0).i32(0).i32(0).i32(0).i32(0).raw(std::string(8, '\0'));
    EXPECT_EQ(item({L"CONTROL"}), bytes(control));
    EXPECT_EQ(item({L"VARS"}), bytes(qovt::ItemWriter().i32(2).lenText("RATE_USD").lenText("FX_EURUSD")));
    EXPECT_EQ(item({L"SEED"}), bytes(qovt::ItemWriter().i64(12345).i64(779374329).i64(1600293460)));
}

/* The seeds and the copula section; a model named without its library takes the environment's. */
TEST_F(MonteTest, SeedsAndCopulaSections) {
    struct Case {
        int32_t seeds;
        std::string seedBytes;
    } cases[] = {
        {0, ""},
        {1, bytes(qovt::ItemWriter().i64(12345))},
        {3, bytes(qovt::ItemWriter().i64(12345).i64(779374329).i64(1600293460))},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run({"MODLIB.MODELS.TWO"}, c.seeds), 0) << c.seeds;
        ASSERT_TRUE(openWritten());
        EXPECT_EQ(item({L"SEED"}), c.seedBytes) << c.seeds;
    }
    double probs[2] = {0.9, 0.1}, vars[2] = {1.0, 4.0};
    RiskCopula mix{};
    mix.type = 1;
    mix.componentCount = 2;
    mix.probabilities = probs;
    mix.variances = vars;
    mix.covarianceType = 1;
    RiskCopula t{};
    t.type = 2;
    t.parameter = 5;
    t.asymmetrical = 1;
    t.covarianceType = 0;
    struct CopulaCase {
        RiskCopula* copula;
        std::string section;
    } copulas[] = {
        {&mix, bytes(qovt::ItemWriter()
                         .fixed("NormalMix", 10)
                         .i32(2)
                         .f64(0.9)
                         .f64(0.1)
                         .f64(1.0)
                         .f64(4.0)
                         .f64(0.0)
                         .i32(0)
                         .i32(0)
                         .i32(1)
                         .i32(0)
                         .raw(std::string(8, '\0')))},
        {&t, bytes(qovt::ItemWriter().fixed("t", 10).i32(0).f64(5.0).i32(1).i32(0).i32(0).i32(1).raw(
                 std::string(8, '\0')))},
    };
    for (const CopulaCase& c : copulas) {
        a->copula = c.copula;
        ASSERT_EQ(run({"MODLIB.MODELS.TWO"}), 0);
        ASSERT_TRUE(openWritten());
        const std::string control = item({L"CONTROL"});
        ASSERT_GE(control.size(), 120u);
        EXPECT_EQ(control.substr(120), c.section) << c.copula->type;
    }
}

/*
** The project's own models, a name without its library looked up in the
** environment's; a table name of 84 bytes is read (and not found), one of
** 85 fails with 976/912 before anything is read, never cut.
*/
TEST_F(MonteTest, ModelTableNamesAndTheirLimit) {
    const std::string at84 = "MODLIB.MODELS." + std::string(61, 'E');
    ASSERT_EQ(at84.size() + 9, 84u);
    struct Case {
        std::string model;
        std::vector<int32_t> exportMsgs, monteMsgs;
    } cases[] = {{at84, {}, {13}}, {at84 + "X", {912}, {}}};
    for (const Case& c : cases) {
        qovt::clearHostRecords();
        EXPECT_EQ(run({c.model}), 1) << c.model.size();
        EXPECT_EQ(messages(), c.exportMsgs) << c.model.size();
        EXPECT_EQ(monteMessages(), c.monteMsgs) << c.model.size();
        EXPECT_FALSE(storeExists());
    }

    auto* ref = static_cast<RiskModelRef*>(rs->pool->alloc(rs->pool, sizeof(RiskModelRef), QOV_ALLOC_ZERO));
    std::memcpy(ref->buf, "MODELS.TWO", 10);
    ref->ref = NameValue{75, 10, ref->buf};
    p->models = p->modelsTail = ref;
    p->modelCount = 1;
    EnvironmentRecord env{};
    std::memcpy(env.libref, "MODLIB  ", 8);
    EnvironmentRecord* was = rs->working;
    rs->working = &env;
    qovt::clearHostRecords();
    EXPECT_EQ(run({}), 0);
    rs->working = was;
    ASSERT_TRUE(openWritten());
    EXPECT_EQ(item({L"MODEL_1"}).substr(4, 26), "MODLIB.MODELS.TWO.MODPARMS");
}

/* A failed write of any item: its message and the step's, result 1, no store. */
TEST_F(MonteTest, AFailedWriteLeavesNoStore) {
    qovt::ItemStoreFaults faults;
    qovt::installItemStoreFaults(k.h, &faults);
    struct Range {
        int32_t from, to;
        std::vector<int32_t> msgs;
    } ranges[] = {{1, 1, {31}},       {2, 8, {27}},       {9, 9, {20, 26}},  {10, 10, {21, 26}},
                  {11, 18, {12, 24}}, {19, 23, {33, 34}}, {24, 26, {30, 28}}};
    for (const Range& r : ranges)
        for (int32_t n = r.from; n <= r.to; ++n) {
            faults.writes = 0;
            faults.failWriteAt = n;
            qovt::clearHostRecords();
            EXPECT_EQ(run({"MODLIB.MODELS.TWO"}), 1) << n;
            EXPECT_EQ(monteMessages(), r.msgs) << n;
            EXPECT_EQ(qovt::hostMessageNumbers(975), std::vector<int32_t>{170}) << n;
            EXPECT_FALSE(storeExists()) << n;
        }
    faults.failWriteAt = 0;
    faults.failItem = L"COV";
    qovt::clearHostRecords();
    EXPECT_EQ(run({"MODLIB.MODELS.TWO"}), 1);
    EXPECT_EQ(monteMessages(), (std::vector<int32_t>{19, 26}));
    faults.failItem.clear();
    faults.writes = 0;
    qovt::clearHostRecords();
    EXPECT_EQ(run({"MODLIB.MODELS.TWO"}), 0);
    EXPECT_EQ(faults.writes, 26) << "the count of writes the ranges above cover";
    qovt::removeItemStoreFaults(k.h);
    EXPECT_TRUE(storeExists());
}

/*
** What writes no store: an analysis of another kind or a project without
** one (-1, silent), an unknown project (143), a missing analysis (209),
** no models (205, result 0), a model that cannot be read (936/13, 975/170).
*/
TEST_F(MonteTest, CasesThatWriteNoStore) {
    catalogEntry("MODELS", "BAD", "VAR X one 0.1\n");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> models;
        const char* project;
        int32_t rc;
        std::vector<int32_t> exportMsgs, monteMsgs;
    } cases[] = {
        {"delta-normal", [&] { a->type = 10; }, {"MODLIB.MODELS.TWO"}, "Proj", -1, {}, {}},
        {"unknown project", [] {}, {"MODLIB.MODELS.TWO"}, "Nope", 1, {143}, {}},
        {"no analysis", [&] { p->analyses = names({}); }, {"MODLIB.MODELS.TWO"}, "Proj", -1, {}, {}},
        {"missing analysis", [&] { p->analyses = names({"GONE"}); }, {"MODLIB.MODELS.TWO"}, "Proj", 1, {209}, {}},
        {"no models", [] {}, {}, "Proj", 0, {205}, {}},
        {"unreadable model", [] {}, {"MODLIB.MODELS.BAD"}, "Proj", 1, {}, {13}},
        {"absent model", [] {}, {"MODLIB.MODELS.NONE"}, "Proj", 1, {}, {13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->type = 7;
        p->analyses = names({"MC"});
        c.arrange();
        qovt::clearHostRecords();
        EXPECT_EQ(run(c.models, 3, c.project), c.rc);
        EXPECT_EQ(messages(), c.exportMsgs);
        EXPECT_EQ(monteMessages(), c.monteMsgs);
        EXPECT_EQ(qovt::hostMessageNumbers(975),
                  c.monteMsgs.empty() ? std::vector<int32_t>{} : std::vector<int32_t>{170});
        EXPECT_FALSE(storeExists());
    }
}

/*
** Three MODEL= names give three models in their order, their variables in
** that order; a variable of two models fails the set-up. Without PROJECT=
** two projects with a Monte Carlo analysis give 976/180 with 2, and a
** store path over 1024 characters gives 936/3 and no store.
*/
TEST_F(MonteTest, ModelOrderProjectChoiceAndPathLimit) {
    catalogEntry("MODELS", "ONE", "VAR A 1 0.5\n");
    catalogEntry("MODELS", "THREE", "VAR B 2 0.25\nVAR C 3 0\n");
    catalogEntry("MODELS", "AGAIN", "VAR a 0 1\n");
    ASSERT_EQ(run({"MODLIB.MODELS.THREE", "MODLIB.MODELS.ONE", "MODLIB.MODELS.TWO"}), 0);
    ASSERT_TRUE(openWritten());
    EXPECT_EQ(members(), (std::vector<std::wstring>{L"INFO", L"MODEL_1", L"MODEL_2", L"MODEL_3", L"COV", L"CONTROL",
                                                    L"VARS", L"SEED"}));
    const struct {
        const QOVChar* item;
        const char* table;
        int32_t first, count;
    } models[] = {{L"MODEL_1", "MODLIB.MODELS.THREE.MODPARMS", 0, 2},
                  {L"MODEL_2", "MODLIB.MODELS.ONE.MODPARMS", 2, 1},
                  {L"MODEL_3", "MODLIB.MODELS.TWO.MODPARMS", 3, 2}};
    for (const auto& m : models) {
        const std::string got = item({m.item});
        const std::string head = bytes(qovt::ItemWriter().lenText(m.table).i32(m.first).i32(m.count));
        EXPECT_EQ(got.substr(0, head.size()), head) << m.table;
        EXPECT_EQ(got.size(), head.size() + 16u * static_cast<size_t>(m.count)) << m.table;
    }
    EXPECT_EQ(
        item({L"VARS"}),
        bytes(
            qovt::ItemWriter().i32(5).lenText("B").lenText("C").lenText("A").lenText("RATE_USD").lenText("FX_EURUSD")));
    const std::string control = item({L"CONTROL"});
    int32_t counts[2] = {};
    std::memcpy(counts, control.data() + 40, 8);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 5);
    /* the covariance triangle has 15 values and is 0 across models */
    const std::string cov = item({L"COV"});
    ASSERT_EQ(cov.size(), (15u + 5u) * 8u);
    double tri[15];
    std::memcpy(tri, cov.data(), sizeof tri);
    EXPECT_EQ(tri[0], 0.0625) << "B";
    EXPECT_EQ(tri[5], 0.25) << "A";
    EXPECT_EQ(tri[3], 0.0) << "A against B, another model";
    EXPECT_EQ(tri[13], 0.5 * 0.02 * 0.1);

    ::unlink(montePath.c_str());
    qovt::clearHostRecords();
    EXPECT_EQ(run({"MODLIB.MODELS.ONE", "MODLIB.MODELS.AGAIN"}), 1);
    EXPECT_EQ(monteMessages(), std::vector<int32_t>{13});
    EXPECT_FALSE(storeExists());

    RiskProject* other = project("Other");
    other->analyses = names({"MC"});
    qovt::clearHostRecords();
    EXPECT_EQ(run({"MODLIB.MODELS.TWO"}, 3, ""), 0);
    std::vector<std::string> notes;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == 976) notes.push_back(std::to_string(m.number) + " " + m.args);
    EXPECT_EQ(notes, std::vector<std::string>{"180 2"});
    EXPECT_TRUE(storeExists());

    montePath = dir("monte") + "/" + std::string(1025 - dir("monte").size() - 1, 'p');
    ASSERT_EQ(montePath.size(), 1025u);
    qovt::clearHostRecords();
    EXPECT_EQ(run({"MODLIB.MODELS.TWO"}), 1);
    EXPECT_EQ(monteMessages(), std::vector<int32_t>{3});
    EXPECT_EQ(qovt::hostMessageNumbers(975), std::vector<int32_t>{170});
    EXPECT_FALSE(storeExists());
}

/* The stress-testing value above 255 is stored as 255 with 976/911; none or below 1 as 1. */
TEST_F(MonteTest, StressTestingValueIsClamped) {
    struct Case {
        double value;
        int32_t stored;
        std::vector<int32_t> msgs;
    } cases[] = {{300, 255, {911}}, {255.9, 255, {}}, {0.5, 1, {}}, {NAN, 1, {}}, {42.7, 42, {}}};
    for (const Case& c : cases) {
        a->sim.stressValue = c.value;
        qovt::clearHostRecords();
        ASSERT_EQ(run({"MODLIB.MODELS.TWO"}), 0) << c.value;
        EXPECT_EQ(messages(), c.msgs) << c.value;
        ASSERT_TRUE(openWritten());
        int32_t stored = 0;
        std::memcpy(&stored, item({L"CONTROL"}).data() + 12, 4);
        EXPECT_EQ(stored, c.stored) << c.value;
    }
}

/* qovmonte reads the written store: the number of variables and their names in order. */
TEST_F(MonteTest, QovmonteReadsTheWrittenStore) {
    ASSERT_EQ(run({"MODLIB.MODELS.TWO"}), 0);
    auto* m = reinterpret_cast<QovmonteExt*>(k.h->qovExtensionLoad(k.h, L"qovmonte", 8, nullptr, nullptr));
    ASSERT_NE(m, nullptr);
    const std::wstring w(montePath.begin(), montePath.end());
    int32_t info = 0;
    QovmonteVar* vars = nullptr;
    ASSERT_EQ(m->read(m, w.c_str(), static_cast<int32_t>(w.size()), nullptr, &info, &vars), 0);
    EXPECT_EQ(info, 2);
    std::vector<std::string> got;
    for (QovmonteVar* v = vars; v != nullptr; v = v->next) got.emplace_back(v->name, static_cast<size_t>(v->nameLen));
    EXPECT_EQ(got, (std::vector<std::string>{"RATE_USD", "FX_EURUSD"}));
    m->freeVars(m, vars);
    m->base.release(&m->base);
}

}  // namespace
