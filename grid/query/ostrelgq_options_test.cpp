/*
** Tests of the option loop of the General's query service against
** scripted Captains and a scripted client: each tag relayed with its
** flags, the hierarchy, class information, data-set requests, filters,
** added scenarios, perturbations, the VaR level and the statistics
** selection.
*/
#include "grid/query/ostrelgq_test.h"

namespace {

using namespace gqtest;

/* ------------------------------------------------------------ Options */

struct OptionCase {
    const char* what;
    std::vector<int32_t> words;     /* client int32 words (doubles are given apart) */
    std::vector<double> doubles;    /* read after the first word when the tag takes one */
    std::vector<int32_t> bcastInts; /* one-int32 broadcasts, in order */
    int32_t force, top;
    QovStatus status;
    int32_t follow;
};

class OptionLoop : public ::testing::Test {
  protected:
    General gen{2, {1, 1}};
    GenStepContext ctx{};
    void SetUp() override {
        ctx.gen = &gen.g;
        const double miss = std::nan("");
        ctx.stats.settings.alpha = miss;
        ctx.stats.settings.pctlDef = 5;
    }
    void TearDown() override {
        if (ctx.stats.selection != nullptr) gen.ns.base.pool->free(gen.ns.base.pool, ctx.stats.selection->map);
        gen.ns.base.pool->free(gen.ns.base.pool, ctx.stats.selection);
    }
};

TEST_F(OptionLoop, EachBuiltTagRelaysItsValuesAndSetsItsFlagsOnlyOnChange) {
    const OptionCase cases[] = {
        {"0 ends the session", {0}, {}, {0}, 0, 0, QOV_OK, 0},
        {"a positive word is a query and goes as -9", {5}, {}, {-9}, 0, 0, QOV_OK, -9},
        {"-22 ends the list like -9", {-22}, {}, {-22}, 0, 0, QOV_OK, -9},
        {"-3 relays its value, nothing changes", {-3, 7, 120}, {}, {-3, 7, -9}, 0, 0, QOV_OK, -9},
        {"-23 relays its value", {-23, 1, 0}, {}, {-23, 1, 0}, 0, 0, QOV_OK, 0},
        {"-4 unchanged forces nothing", {-4, 5, 0}, {}, {-4, 5, 0}, 0, 0, QOV_OK, 0},
        {"-4 changed forces a new query and a pre-pass", {-4, 2, 0}, {}, {-4, 2, 0}, 1, 1, QOV_OK, 0},
        {"-6 changed forces a new query only", {-6, 1, 10, 0}, {}, {-6, 1, 10, 0}, 1, 0, QOV_OK, 0},
        {"-7 changed forces both", {-7, 1, 0}, {}, {-7, 1, 0}, 1, 1, QOV_OK, 0},
        {"-12 changed forces a new query", {-12, 4, 0}, {}, {-12, 4, 0}, 1, 0, QOV_OK, 0},
        {"-35, -36, -38, -41, -42 carry nothing",
         {-35, -36, -38, -41, -42, 0},
         {},
         {-35, -36, -38, -41, -42, 0},
         0,
         0,
         QOV_OK,
         0},
        {"-37 relays its value", {-37, 1, 0}, {}, {-37, 1, 0}, 0, 0, QOV_OK, 0},
        {"-40 relays its count and list", {-40, 2, 11, 12, 0}, {}, {-40, 2, 11, 12, 0}, 0, 0, QOV_OK, 0},
        {"-24 relays its numbers and keeps the new state count",
         {-24, 2, 1, 0, 7, 0},
         {},
         {-24, 2, 1, 0, 0},
         1,
         0,
         QOV_OK,
         0},
        {"-24 with a negative count sends 0 and fails", {-24, -3, 5}, {}, {-24, 0}, 1, 0, TWVS1_CONTROLLED_STOP, -24},
        {"-39 without a hierarchy", {-39, 0, 0}, {}, {-39, 0, 0}, 0, 0, QOV_OK, 0},
        {"-15 the same list twice forces once", {-15, 2, 3, 4, -15, 2, 3, 4, 0}, {}, {-15, -15, 0}, 1, 0, QOV_OK, 0},
    };
    for (const OptionCase& c : cases) {
        ctx.stats.settings.pctlDef = 5;
        ctx.instSelCount = 0;
        ScriptedGrid s(2);
        for (int32_t w : c.words) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), c.status) << c.what;
        EXPECT_EQ(s.ints("bcast"), c.bcastInts) << c.what;
        EXPECT_EQ(force, c.force) << c.what;
        EXPECT_EQ(top, c.top) << c.what;
        EXPECT_EQ(follow, c.follow) << c.what;
        EXPECT_EQ(s.failures, 0) << c.what;
        const std::vector<int32_t> v = s.ints("vote");
        if (c.status == QOV_OK) EXPECT_EQ(v.back(), 0) << c.what;
        else EXPECT_EQ(v.back(), 1) << c.what;
        gen.ns.base.pool->free(gen.ns.base.pool, ctx.instSel);
        gen.ns.base.pool->free(gen.ns.base.pool, ctx.instSelPos);
        ctx.instSel = ctx.instSelPos = nullptr;
    }
}

/* The client's words of a text: its length, then its bytes. */
void scriptText(ScriptedGrid& s, const std::string& t) {
    s.clientInt(static_cast<int32_t>(t.size()));
    s.clientBytes(t.data(), t.size());
}

/*
** The hierarchy option: every item goes out as the client sent it, the
** two failure sums of a method table go back to the client, a text longer
** than a cell is read whole, and the hierarchy is in force only while some
** cube carried a table. A new name of other letter case changes nothing;
** a node that cannot take a table, or levels outside the class variables,
** fail the option, which reads no further.
*/
TEST_F(OptionLoop, TheHierarchyIsRelayedWholeAndItsTableSumsGoToTheClient) {
    ctx.classCount = 2;
    gen.ns.logicalCubes = 3;
    {
        ScriptedGrid s(2);
        s.clientInt(-39);
        scriptText(s, "Desks");
        for (int32_t w : {2, 0, 1, /* cube 0 */ 0, 2, 0, 1, /* top row */ -1}) s.clientInt(w);
        scriptText(s, "abc");
        scriptText(s, "");
        s.clientInt(1);
        scriptText(s, std::string(40, 'm'));
        scriptText(s, "_SUM_");
        for (int32_t w : {-2, /* cube 1 as cube 0 */ -2, 0, /* cube 2 */ -1, /* end */ 0}) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"),
                  std::vector<int32_t>({-39, 5, 2, 0, 1, 0, 2, 0, 1, -1, 3, 0, 1, 40, 5, -2, -2, 0, -1, 0}));
        const int32_t sums[2] = {0, 0};
        EXPECT_EQ(s.clientOut, std::string(reinterpret_cast<const char*>(sums), 8)) << "both sums, nothing else";
        EXPECT_EQ(force, 1);
        EXPECT_TRUE(UsingHierarchyForThisQuery(&gen.ns));
        ASSERT_NE(gen.ns.hierarchy, nullptr);
        EXPECT_EQ(gen.ns.hierarchy->levelCount, 2);
        EXPECT_EQ(memcmp(gen.ns.hierarchy->name, "Desks", 5), 0);
        EXPECT_EQ(s.failures, 0);
    }
    {
        /* the same name in other letters' case, no table: nothing changed, and no hierarchy is in force */
        ScriptedGrid s(2);
        s.clientInt(-39);
        scriptText(s, "DESKS");
        for (int32_t w : {1, 1, -1, -1, -1, 0}) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(force, 0);
        EXPECT_FALSE(UsingHierarchyForThisQuery(&gen.ns));
    }
    struct Failing {
        const char* what;
        std::vector<int32_t> words;
        std::deque<int32_t> votes;
        std::vector<int32_t> bcast;
        std::vector<int32_t> client;
    };
    const Failing cases[] = {
        {"a Captain cannot take the table", {2, 0, 1, 0, 2, 7, 7}, {1}, {-39, 5, 2, 0, 1, 0, 2}, {1}},
        {"a Captain refuses its columns", {2, 0, 1, 0, 1, 7, 9}, {0, 1}, {-39, 5, 2, 0, 1, 0, 1, 7}, {0, 1}},
        {"a level outside the class variables", {2, 0, 5, 0}, {}, {-39, 5, 2, 0, 5}, {}},
        {"a row of a level the hierarchy lacks", {1, 0, 0, 1, 4, 9}, {}, {-39, 5, 1, 0, 0, 1, 4, 9}, {0, 0}},
        {"an entry that is no marker", {1, 0, 3}, {}, {-39, 5, 1, 0, 3}, {}},
    };
    for (const Failing& c : cases) {
        ScriptedGrid s(2);
        s.votes = c.votes;
        s.clientInt(-39);
        scriptText(s, "Books");
        for (int32_t w : c.words) s.clientInt(w);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), TWVS1_CONTROLLED_STOP) << c.what;
        EXPECT_EQ(s.ints("bcast"), c.bcast) << c.what;
        EXPECT_EQ(s.clientOut, std::string(reinterpret_cast<const char*>(c.client.data()), c.client.size() * 4))
            << c.what;
        EXPECT_FALSE(UsingHierarchyForThisQuery(&gen.ns)) << c.what;
    }
}

/*
** -31: the distinct values of a class variable are gathered from every
** Captain once (their counts summed per value) and answered as a window:
** the count, the window's size, the lowest and highest number, then each
** value with its counts; asked again for the same variable the Captains
** are told -1 and the window pages from the values known. A filter
** answers the first matches and -2 when more matched; F=2 clears the
** counts; a text filter ignores case; an unknown variable is read whole
** and fails the option.
*/
TEST_F(OptionLoop, ClassInformationGathersEachValueOnceAndAnswersItsWindow) {
    GqClassVar vars[2] = {{1, 8, 8}, {0, 4, 8}};
    ctx.classVars = vars;
    ctx.classCount = 2;
    using gqt::doubleBytes;
    using gqt::intBytes;
    const double lowest = 1, five = 5, highest = 9;
    struct Call {
        const char* what;
        std::vector<int32_t> words;  /* after -31: V, scope, F, S, M, W (and a text filter's length) */
        std::vector<double> numbers; /* a numeric filter: X1, then X2 after W2 */
        int32_t op2;
        std::string text;
        bool gathers;
        std::vector<int32_t> bcast;
        std::string answer;
        QovStatus status;
    };
    const std::string bounds = doubleBytes({lowest, highest});
    const Call calls[] = {
        {"the first two values",
         {0, -1, 0, 1, 2, 0},
         {},
         0,
         "",
         true,
         {-31, 0, -1, 0, 0},
         intBytes(3) + intBytes(2) + bounds + intBytes(6) + intBytes(60) + doubleBytes({lowest}) + intBytes(1) +
             intBytes(10) + doubleBytes({five}),
         QOV_OK},
        {"again from the third on, all of them: no Captain is asked",
         {0, -1, 0, 3, 0, 0},
         {},
         0,
         "",
         false,
         {-31, -1, 0},
         intBytes(3) + intBytes(1) + bounds + intBytes(4) + intBytes(40) + doubleBytes({highest}),
         QOV_OK},
        {"at least 2 and below 10, one written",
         {0, -1, 0, 1, 1, 8},
         {2, 10},
         5,
         "",
         false,
         {-31, -1, 0},
         intBytes(-1) + intBytes(-1) + bounds + intBytes(1) + intBytes(10) + doubleBytes({five}) + intBytes(-2),
         QOV_OK},
        {"counts only, beyond the values",
         {0, -1, 1, 7, 0, 0},
         {},
         0,
         "",
         false,
         {-31, -1, 0},
         intBytes(3) + intBytes(0) + bounds,
         QOV_OK},
        {"the counts cleared", {0, -1, 2, 1, 0, 0}, {}, 0, "", false, {-31, -1, 0}, intBytes(0) + intBytes(0), QOV_OK},
        {"a text variable starting with ab, in any case",
         {1, -1, 0, 1, 0, 2, 2},
         {},
         0,
         "aB",
         true,
         {-31, 1, -1, 0, 0},
         intBytes(-1) + intBytes(-1) + intBytes(1) + intBytes(1) + "ABD " + intBytes(3) + intBytes(3) + "abc " +
             intBytes(-1),
         QOV_OK},
        {"an unknown variable", {7, -1, 0, 1, 0, 0}, {}, 0, "", false, {-31, -1}, "", TWVS1_CONTROLLED_STOP},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        ScriptedGrid s(2);
        s.clientInt(-31);
        for (size_t i = 0; i < c.words.size(); ++i) {
            s.clientInt(c.words[i]);
            if (i == 5 && !c.numbers.empty()) {
                s.clientDouble(c.numbers[0]);
                s.clientInt(c.op2);
                s.clientDouble(c.numbers[1]);
            }
        }
        s.clientBytes(c.text.data(), c.text.size());
        s.clientInt(0);
        if (c.gathers && c.words[0] == 0) {
            s.captainInt(0, 2);
            s.captainInts(0, {1, 2});
            s.captainInts(0, {10, 20});
            s.captainDoubles(0, {five, lowest});
            s.captainInt(1, 2);
            s.captainInts(1, {4, 4});
            s.captainInts(1, {40, 40});
            s.captainDoubles(1, {lowest, highest});
        } else if (c.gathers) {
            s.captainInt(0, 0);
            s.captainInt(1, 2);
            s.captainInts(1, {3, 1});
            s.captainInts(1, {3, 1});
            s.captainBytes(1, "abc ABD ");
        }
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), c.status);
        EXPECT_EQ(s.ints("bcast"), c.bcast);
        EXPECT_EQ(s.ints("send").size(), c.gathers ? 2u : 0u)
            << "each Captain is sent the variable when values are gathered";
        EXPECT_EQ(s.clientOut, c.answer);
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_EQ(force, 0);
    }
    qovrskgccClean(&ctx.levels);
    gen.ns.base.pool->free(gen.ns.base.pool, ctx.classInfo);
    ctx.classInfo = nullptr;
    ctx.classVars = nullptr;
    ctx.classCount = 0;
}

/* The client's -20 with one request of type (kind 2, to the client) and empty write options. */
void scriptDataSetRequest(ScriptedGrid& s, int32_t requests, int32_t type) {
    s.clientInt(-20);
    s.clientInt(requests);
    for (int32_t r = 0; r < requests; ++r)
        for (int32_t w : {2, type, 1, 0, 1}) s.clientInt(w);
    for (int32_t w : {0, 0, 0}) s.clientInt(w); /* class and position lists, leg names */
    s.clientDouble(std::nan(""));
    s.clientDouble(std::nan(""));
    for (int32_t w : {0, 0, 0}) s.clientInt(w); /* scenario name, horizons, base-case flag */
}

/* Two OBJMSGDS columns as the lead Captain reports them: RankId (8 bytes), Message (8 bytes). */
std::string twoColumns() {
    OSTREL_DS_COLUMN c[2]{};
    strcpy(c[0].name, "RankId");
    c[0].numeric = 1;
    c[0].length = 8;
    strcpy(c[1].name, "Message");
    c[1].length = 8;
    c[1].offset = 8;
    return std::string(reinterpret_cast<const char*>(c), sizeof c);
}

/*
** -20 and -21: the requests are relayed as read, every node agrees the
** intake before the lead Captain's columns are taken, and a later -21
** streams the type's lines from every Captain to the client, then the
** sync point's word and the journals. A failed intake or a failed column
** agreement fails the option without a word to the client: the query
** loop's failure exit writes its 8807 once.
*/
TEST_F(OptionLoop, DataSetRequestsAgreeTheLayoutsAndAWriteStreamsTheLinesToTheClient) {
    {
        ScriptedGrid s(2);
        scriptDataSetRequest(s, 1, OSTREL_DS_OBJMSGDS);
        s.clientInt(0);
        s.captainInt(0, 1); /* one group of two columns, then the line length */
        s.captainInt(0, 2);
        s.captainBytes(0, twoColumns());
        s.captainBytes(0, std::string("\x10\0\0\0\0\0\0\0", 8));
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-20, 1, 3, OSTREL_DS_OBJMSGDS, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}))
            << "the client's kind 2 goes to the Captains as 3";
        EXPECT_EQ(s.ints("vote"), (std::vector<int32_t>{0, 0, 0, 0})) << "intake, columns, the option, the end word";
        EXPECT_TRUE(s.clientOut.empty());
        EXPECT_TRUE(s.scriptUsed());
    }
    {
        ScriptedGrid s(2);
        for (int32_t w : {-21, int32_t{OSTREL_DS_OBJMSGDS}, 0, -21, 2, 0, 0}) s.clientInt(w);
        const std::string lines(16, 'x');
        s.captainInt(0, 16);
        s.captainBytes(0, lines);
        s.captainInt(0, 0);
        s.captainInt(1, 0);
        s.syncWords();
        s.journalRelay();
        s.journalRelay(); /* type 2 has no writer: only the journals */
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-21, OSTREL_DS_OBJMSGDS, 0, OSTREL_W_OK, -21, 2, 0, 0}))
            << "the sync point's verdict after the lines";
        EXPECT_TRUE(s.scriptUsed());
        using gqt::intBytes;
        std::string want = intBytes(OSTREL_DS_WORD_TABLE) + intBytes(2) + twoColumns() + intBytes(16) + intBytes(16) +
                           lines + intBytes(0) + intBytes(OSTREL_DS_WORD_TABLE) + intBytes(OSTREL_W_JOURNAL);
        ASSERT_GE(s.clientOut.size(), want.size());
        EXPECT_EQ(s.clientOut.substr(0, want.size()), want);
        EXPECT_FALSE(QovDSTypeIsActive(static_cast<DSController*>(gen.ns.dsController), OSTREL_DS_OBJMSGDS, 0));
    }
    struct Failing {
        const char* what;
        int32_t requests;
        std::deque<int32_t> votes;
        std::vector<int32_t> voted;
    } cases[] = {
        {"a negative request count fails the intake: no columns are taken", -1, {}, {1, 1}},
        {"the lead Captain cannot make its columns", 1, {0, 1}, {0, 0, 1}},
    };
    for (const Failing& c : cases) {
        ScriptedGrid s(2);
        s.votes = c.votes;
        scriptDataSetRequest(s, c.requests, OSTREL_DS_OBJMSGDS);
        if (c.requests > 0) {
            s.captainInt(0, 0);
            s.captainBytes(0, std::string(8, '\0'));
        }
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), TWVS1_CONTROLLED_STOP) << c.what;
        EXPECT_EQ(s.ints("vote"), c.voted) << c.what;
        EXPECT_TRUE(s.clientOut.empty()) << c.what;
        EXPECT_TRUE(s.scriptUsed()) << c.what;
    }
}

/*
** -14: the mode word and the pieces are relayed as read, a new query is
** forced, and the client gets the sum of the Captains' counts, or -1 when
** one of them is negative.
*/
TEST_F(OptionLoop, APortfolioFilterRelaysItsPiecesAndAnswersTheCaptainsSumOrMinusOne) {
    struct Case {
        int32_t first, second, answer;
    } cases[] = {{3, 4, 7}, {3, -2, -1}, {-1, 0, -1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedGrid s(2);
        s.clientInt(-14);
        s.clientInt(1);
        s.clientInt(2);
        for (const char* piece : {"RATE > 1", "and ID ne 'x'"}) {
            s.clientInt(static_cast<int32_t>(strlen(piece)));
            s.clientBytes(piece, strlen(piece));
        }
        s.clientInt(0);
        s.captainInt(0, c.first);
        s.captainInt(1, c.second);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-14, 1, 2, 8, 13, 0}));
        EXPECT_EQ(force, 1);
        EXPECT_EQ(s.failures, 0);
        ASSERT_GE(s.clientOut.size(), 4u);
        int32_t answer = 0;
        memcpy(&answer, s.clientOut.data(), 4);
        EXPECT_EQ(answer, c.answer);
    }
}

/*
** -30: the filters are relayed as read; the client gets the Captains' sum
** and then each Captain's positions in rank order, 256 characters and the
** membership bytes each, or a failed filter's code alone, the positions of
** the other Captains then being received and dropped.
*/
TEST_F(OptionLoop, TheOverlapCheckRelaysTheFiltersAndForwardsEachCaptainsPositions) {
    auto record = [](char c, char first, char second) { return std::string(256, c) + first + second; };
    auto word = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    struct Case {
        const char* what;
        int32_t first, second;
        std::vector<std::string> firstRecords, secondRecords;
        std::string client;
    } cases[] = {
        {"both report",
         1,
         2,
         {record('a', 1, 1)},
         {record('b', 1, 1), record('c', 0, 1)},
         word(3) + record('a', 1, 1) + record('b', 1, 1) + record('c', 0, 1)},
        {"a failed filter", -2, 1, {}, {record('b', 1, 1)}, word(-2)},
        {"no overlap", 0, 0, {}, {}, word(0)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedGrid s(2);
        s.clientInt(-30);
        s.clientInt(2);
        for (const char* piece : {"Ccy = 'EUR'", "Rate > 2"}) {
            s.clientInt(static_cast<int32_t>(strlen(piece)));
            s.clientBytes(piece, strlen(piece));
        }
        s.clientInt(0);
        s.captainInt(0, c.first);
        s.captainInt(1, c.second);
        for (const std::string& r : c.firstRecords) {
            s.captainBytes(0, r.substr(0, 256));
            s.captainBytes(0, std::string(r.data() + 256, 2));
        }
        for (const std::string& r : c.secondRecords) {
            s.captainBytes(1, r.substr(0, 256));
            s.captainBytes(1, std::string(r.data() + 256, 2));
        }
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-30, 2, 11, 8, 0}));
        EXPECT_EQ(force, 0);
        EXPECT_EQ(s.failures, 0);
        EXPECT_EQ(s.clientOut, c.client);
        EXPECT_TRUE(s.fromCaptain[0].empty() && s.fromCaptain[1].empty()) << "every position received";
    }
}

/* The client's side of one scenario of -1: K, K horizons, the interval (12 int32), two settings, K x W doubles, 7 texts, W flags. */
void scriptScenario(ScriptedGrid& s, int32_t K, int32_t W, const char* name) {
    s.clientInt(K);
    for (int32_t k = 0; k < K; ++k) s.clientInt(k + 1);
    for (int32_t i = 0; i < 12; ++i) s.clientInt(i);
    s.clientInt(1);
    s.clientInt(-1);
    for (int32_t v = 0; v < K * W; ++v) s.clientDouble(0.5 * v);
    for (int32_t t = 0; t < 7; ++t) {
        char text[32];
        memset(text, ' ', sizeof text);
        memcpy(text, name, strlen(name));
        s.clientBytes(text, 32);
    }
    s.clientBytes(std::string(static_cast<size_t>(W), '\1').data(), static_cast<size_t>(W));
}

/*
** -1 relays every item of each scenario in the Captains' order (texts as
** 33 bytes, the states in one piece), answers 8806 after each of its two
** sums and sets the statistics' state count to the session's added states
** and the fixed ones; a scenario announcing more states than the header's
** largest goes out with -1 states and fails the option.
*/
TEST_F(OptionLoop, AddedScenariosAreRelayedItemByItemAndCountTheirStates) {
    constexpr int32_t W = 2;
    gen.ns.options.runType = OSTREL_TASK_STRESS;
    gen.ns.options.marketRowWidth = W;
    ctx.stressFixedStates = 1;
    for (const bool tooMany : {false, true}) {
        SCOPED_TRACE(tooMany);
        ScriptedGrid s(2);
        s.clientInt(-1);
        s.clientInt(2);
        s.clientInt(2);
        s.clientInt(1);
        s.clientInt(3); /* the session's added states */
        scriptScenario(s, 2, W, "UP");
        scriptScenario(s, tooMany ? 3 : 1, W, "DOWN");
        s.clientInt(0);
        int32_t follow = 99, force = 0, top = 0;
        const QovStatus st = GenCheckQueryOpts(&ctx, &follow, &force, &top);
        EXPECT_EQ(force, 1);
        ClientReader c{s.clientOut};
        EXPECT_EQ(c.i32(), OSTREL_W_OK);
        EXPECT_EQ(c.i32(), OSTREL_W_OK);
        std::vector<size_t> sizes;
        for (const auto& x : s.log)
            if (x.op == "bcast") sizes.push_back(x.bytes.size());
        /* word, N, 2 counts, total; per scenario K, K horizons, 48, 2 settings, states, 7 texts, flags */
        std::vector<size_t> want = {4, 4, 4, 4, 4};
        for (const int32_t K : {2, tooMany ? -1 : 1}) {
            want.push_back(4);
            for (int32_t k = 0; k < K; ++k) want.push_back(4);
            want.insert(want.end(), {48, 4, 4});
            if (K > 0) want.push_back(static_cast<size_t>(8 * K * W));
            for (int32_t t = 0; t < 7; ++t) want.push_back(33);
            want.push_back(W);
        }
        if (!tooMany) want.push_back(4); /* the ending word */
        EXPECT_EQ(sizes, want);
        const std::vector<int32_t> votes = s.ints("vote");
        ASSERT_EQ(votes.size(), tooMany ? 3u : 4u);
        EXPECT_EQ(votes[2], tooMany ? 1 : 0) << "the option's own sum";
        if (tooMany) {
            EXPECT_EQ(st, TWVS1_CONTROLLED_STOP);
            continue;
        }
        EXPECT_EQ(st, QOV_OK);
        EXPECT_EQ(ctx.stats.stateCount, 4) << "three added states and the base case";
        EXPECT_EQ(ctx.addedScenarios, 2);
        /* the first text of the first scenario as the Captains get it: 32 characters and a zero byte */
        for (const auto& x : s.log)
            if (x.op == "bcast" && x.bytes.size() == 33) {
                EXPECT_EQ(x.bytes.substr(0, 3), "UP ");
                EXPECT_EQ(x.bytes[32], '\0');
                break;
            }
    }
}

/*
** -16 relays the position-variable rules as they come, each text after
** its length; -18 relays the active list, then the base Captain's
** progress to the client, a total's counts each followed by the nodes'
** journals, and 8806 after the nodes' sum at -2.
*/
TEST_F(OptionLoop, PerturbationRulesAreRelayedAndTheActivationsProgressReachesTheClient) {
    {
        ScriptedGrid s(2);
        for (int32_t w : {-16, 1}) s.clientInt(w);
        s.clientBytes("PP                              ", 32);
        s.clientBytes("V1                              ", 32);
        for (int32_t w : {1, 3, 301}) s.clientInt(w);
        for (double d : {0.1, 0.2, 0.3}) s.clientDouble(d);
        s.clientInt(2);
        s.clientBytes("+1", 2);
        s.clientInt(4);
        s.clientInt(0);
        s.clientInt(2);
        s.clientInt(0);
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(force, 1);
        std::vector<std::string> sent;
        for (const auto& x : s.log)
            if (x.op == "bcast") sent.push_back(x.bytes.size() == 4 ? std::to_string(x.asInt()) : x.bytes.substr(0, 2));
        EXPECT_EQ(sent, (std::vector<std::string>{"-16", "1", "PP", "V1", "1", "3", "301", std::string("\x9a\x99", 2),
                                                  "2", "+1", "4", "0", "2", "0"}));
    }
    ScriptedGrid s(2);
    for (int32_t w : {-18, 2, 0, 1, 0}) s.clientInt(w);
    /* the base Captain (rank 1): the base case (total 0), -1, a total of 5 reached in two rounds, -2 */
    for (int32_t w : {0, -1, 5, 3, OSTREL_W_JOURNAL, 0, 5, OSTREL_W_JOURNAL, 0, -2}) s.captainInt(1, w);
    for (int32_t w : {OSTREL_W_JOURNAL, 0, OSTREL_W_JOURNAL, 0}) s.captainInt(0, w);
    int32_t follow = 99, force = 0, top = 0;
    EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
    EXPECT_EQ(force, 1);
    EXPECT_EQ(s.ints("bcast"), (std::vector<int32_t>{-18, 2, 0, 1, 0}));
    ClientReader c{s.clientOut};
    for (int32_t w : {0, -1, 5, 3}) EXPECT_EQ(c.i32(), w);
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), 5);
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), -2);
    EXPECT_EQ(c.i32(), OSTREL_W_OK);
    EXPECT_TRUE(c.done());
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(s.ints("vote"), (std::vector<int32_t>{0, 0, 0})) << "the pricing's sum, the option's, the ending word's";
}

/*
** A run that asks for the transition-matrix balances has them after the
** activations' 8806: the base Captain's head (here without matrices) goes
** on to the client as three words, in the first pass only.
*/
TEST_F(OptionLoop, TheBalancesAskedForFollowTheActivationsWordInTheFirstPassOnly) {
    gen.ns.options.modeFlags |= OSTREL_MODE_TMX_BALANCE;
    for (int32_t pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ScriptedGrid s(2);
        for (int32_t w : {-18, -1, 0}) s.clientInt(w);
        s.captainInt(1, -2);
        if (pass == 0) s.captainInts(1, {0, 0, 0, 1});
        int32_t follow = 99, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        ClientReader c{s.clientOut};
        EXPECT_EQ(c.i32(), -2);
        EXPECT_EQ(c.i32(), OSTREL_W_OK);
        for (int32_t k = 0; pass == 0 && k < 3; ++k) EXPECT_EQ(c.i32(), 0) << k;
        EXPECT_TRUE(c.done());
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_EQ(gen.ns.options.modeFlags & OSTREL_MODE_TMX_BALANCE, 0u);
    }
}

TEST_F(OptionLoop, AlphaComparesTheEffectiveLevelAndACaptainsFailureStopsTheSession) {
    struct Case {
        double alpha;
        int32_t force;
    };
    /* from missing (0.05): a missing or out-of-range level stays 0.05; 0.01 changes every VaR */
    const Case cases[] = {{std::nan(""), 0}, {1.5, 0}, {0.05, 0}, {0.01, 1}, {0.01, 0}, {-1.0, 1}};
    for (const Case& c : cases) {
        ScriptedGrid s(2);
        s.clientInt(-5);
        s.clientDouble(c.alpha);
        s.clientInt(0);
        int32_t follow = 0, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK);
        EXPECT_EQ(force, c.force) << c.alpha;
        EXPECT_EQ(top, c.force) << c.alpha;
        ASSERT_EQ(s.log.size(), 5u);
        EXPECT_EQ(s.log[1].bytes.size(), 8u) << "the level goes as one double";
    }
    ScriptedGrid s(2);
    s.clientInt(-3);
    s.clientInt(1);
    s.votes = {1};
    int32_t follow = 0, force = 0, top = 0;
    EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), TWVS1_CONTROLLED_STOP);
}

TEST_F(OptionLoop, AChangedStatisticsSelectionForcesANewQueryAndSizesTheRows) {
    const std::string map1 = "10110", map2 = "10111";
    struct Case {
        std::string map;
        int32_t selected;
        int32_t force;
    };
    const Case cases[] = {{map1, 40, 1}, {map1, 40, 0}, {map2, 40, 1}, {map2, 41, 1}, {"1", 38, 1}};
    for (const Case& c : cases) {
        ScriptedGrid s(2);
        s.clientInt(-32);
        s.clientInt(static_cast<int32_t>(c.map.size()));
        s.clientBytes(c.map.data(), c.map.size());
        s.clientInt(c.selected);
        s.clientInt(0);
        int32_t follow = 0, force = 0, top = 0;
        EXPECT_EQ(GenCheckQueryOpts(&ctx, &follow, &force, &top), QOV_OK) << c.map;
        EXPECT_EQ(force, c.force) << c.map << " " << c.selected;
        ASSERT_NE(ctx.stats.selection, nullptr);
        EXPECT_EQ(GetStatsOneAggrSize(ctx.stats.selection), 80 + 8 * c.selected);
        EXPECT_EQ(GetNumSelectedStats(ctx.stats.selection), c.selected);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.stats.selection->map), c.map.size()), c.map);
        /* the two allocation sums, the option's and the end word's */
        EXPECT_EQ(s.ints("vote").size(), 4u);
    }
    EXPECT_EQ(GetStatsOneAggrSize(nullptr), 384);
    EXPECT_EQ(GetNumTotalStats(nullptr), 38);
    EXPECT_EQ(GetNumSelectedStats(nullptr), 38);
    /* the last built-in statistic (index 37) sits 296 bytes after the header */
    EXPECT_EQ(getStatOffsetByIndex(0), 0);
    EXPECT_EQ(getStatOffsetByIndex(37), 296);
}

}  // namespace
