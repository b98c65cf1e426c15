/*
** Tests of the progress table: the eight columns, rows readable as soon as
** they are written, texts cut to their fields, descriptions from message
** numbers, rows of earlier runs kept, timed rows widening their interval on
** an injected clock, generic output, and a missing writer.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"

namespace {

/* The host clock of the tests, in milliseconds. */
int64_t fakeNowMs = 0;
int64_t fakeClock(void) { return fakeNowMs; }

/* The test clock for the life of one test. */
struct FakeClock {
    FakeClock() { qovs_set_clock(fakeClock); }
    ~FakeClock() { qovs_set_clock(nullptr); }
};

class ProgressTest : public GridClientTest {
protected:
};

TEST_F(ProgressTest, RowsAreReadableAsSoonAsWrittenWithTextsCutToTheirFields) {
    RskPrgDs* w = rskPrgDsInit(state.get(), "WORK    ", "PROG", -1);
    ASSERT_NE(w, nullptr);
    state->progressTable = w;
    EXPECT_EQ(rows("work.prog").size(), 0u);
    TwvProgressRow(state.get(), "TWV_CONNECT_TO_GRID", "TWV_CONNECT_TO_GRID_INIT", 4004, 1, 2, 0);
    std::vector<Row> got = rows("work.prog");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].task, "TWV_CONNECT_TO_GRID");
    EXPECT_EQ(got[0].action, "TWV_CONNECT_TO_GRID_INIT");
    EXPECT_EQ(got[0].description, "Connecting to the grid");
    EXPECT_EQ(got[0].step, 1);
    EXPECT_EQ(got[0].total, 2);
    EXPECT_EQ(got[0].failure, 0);
    EXPECT_EQ(got[0].importance, 1);
    EXPECT_NEAR(got[0].dttm, zdattim(), 5.0);

    const std::string longName(60, 'T'), longDesc(700, 'd');
    EXPECT_EQ(rskPrgDsWrite(w, longName.c_str(), -1, "A", 1, 0, 3, 4, 1, 2, longDesc.c_str(), -1), 0);
    EXPECT_EQ(rskprg_write(w, 12345.5, "T", -1, "B", -1, 0, 5, 6, 0, 1, nullptr, 0), 0);
    got = rows("work.prog");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].task, std::string(40, 'T'));
    EXPECT_EQ(got[1].description, std::string(500, 'd'));
    EXPECT_EQ(got[1].failure, 1);
    EXPECT_EQ(got[1].importance, 2);
    EXPECT_EQ(got[2].description, "");
    EXPECT_EQ(got[2].dttm, 12345.5);
    rskPrgDsFini(w);
    state->progressTable = nullptr;
}

TEST_F(ProgressTest, RowsOfEarlierRunsStayAndAMissingWriterDoesNothing) {
    for (int run = 0; run < 2; ++run) {
        RskPrgDs* w = rskPrgDsInit(state.get(), "WORK    ", "Runs", 4);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(rskPrgDsWrite(w, "T", -1, "A", -1, 0, run, 2, 0, 1, "row", -1), 0);
        rskPrgDsFini(w);
    }
    EXPECT_EQ(rows("work.runs").size(), 2u);
    EXPECT_EQ(rskPrgDsWrite(nullptr, "T", -1, "A", -1, 0, 1, 2, 0, 1, nullptr, 0), 0);
    RskPrgTimer timer{0, 0, 1, 0};
    EXPECT_EQ(rskPrgDsWriteTimed(nullptr, &timer, "T", "A", 0, 1, 2), 0);
    TwvProgressRow(state.get(), "T", "A", 0, 1, 2, 0);
    rskPrgDsFini(nullptr);
    EXPECT_EQ(rskPrgDsInit(state.get(), "WORK    ", "", -1), nullptr);
    EXPECT_EQ(rskPrgDsInit(state.get(), "NOSUCHLB", "x", -1), nullptr);
}

TEST_F(ProgressTest, TimedRowsWidenTheirIntervalAfterEveryTenthRow) {
    RskPrgDs* w = rskPrgDsInit(state.get(), "WORK    ", "timed", -1);
    ASSERT_NE(w, nullptr);
    FakeClock clock;
    struct Case {
        int32_t rowsWritten;     /* after this many rows */
        double interval;         /* the interval is this */
    };
    const Case cases[] = {{9, 1}, {10, 2}, {20, 3}, {30, 6}, {40, 10}, {49, 10}, {50, 15}, {60, 15}};
    RskPrgTimer timer{0, 0, 1, 0};
    fakeNowMs = 100000;
    int32_t written = 0;
    size_t next = 0;
    /* calls every 0.5 s: a row whenever more than the interval has passed */
    for (int32_t call = 0; call < 4000 && next < sizeof cases / sizeof cases[0]; ++call) {
        const double before = timer.lastRow;
        rskPrgDsWriteTimed(w, &timer, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_SENT", 4019, call, 4000);
        if (timer.lastRow != before) {
            ++written;
            if (written == cases[next].rowsWritten) {
                SCOPED_TRACE(written);
                EXPECT_EQ(timer.interval, cases[next].interval);
                ++next;
            }
        }
        fakeNowMs += 500;
    }
    EXPECT_EQ(next, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(static_cast<int32_t>(rows("work.timed").size()), written);
    /* rows are counted only below 15 seconds */
    EXPECT_EQ(timer.rowCount, 50);

    /* an interval that is not one of the steps stays as it is */
    RskPrgTimer odd{0, 0, 4, 0};
    for (int32_t i = 0; i < 25; ++i) {
        fakeNowMs += 5000;
        rskPrgDsWriteTimed(w, &odd, "T", "A", 0, i, 25);
    }
    EXPECT_EQ(odd.interval, 4);
    rskPrgDsFini(w);
}

TEST_F(ProgressTest, UnderGenericOutputStepsUpTo500WriteTheirRow) {
    RskPrgDs* w = rskPrgDsInit(state.get(), "WORK    ", "generic", -1);
    ASSERT_NE(w, nullptr);
    FakeClock clock;
    fakeNowMs = 50000;
    state->options.runFlags |= 0x8u;
    RskPrgTimer timer{0, 0, 1, 0};
    for (int32_t step : {1, 1, 2, 500, 501, 502}) rskPrgDsWriteTimed(w, &timer, "T", "A", 0, step, 600);
    const std::vector<Row> got = rows("work.generic");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].step, 500);
    EXPECT_EQ(timer.rowCount, 0);
    rskPrgDsFini(w);
}

}  // namespace
