/*
** RFHISTORY and RFHISTORYDATASET through a served session: the history
** table the GUI names, the observations up to the base date and the
** histories the session caches.
*/
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "hostsession.h"
#include "twvguiposrf.h"
#include "twvguitest.h"
#include "worktable.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

class GuiRfHistory : public GuiSession {
  protected:
    std::string dir;
    void SetUp() override {
        GuiSession::SetUp();
        char pattern[] = "/tmp/gui-rfhist-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(xhlasn2("RFTEST", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
        state->options.baseDate = 5;
    }
    void TearDown() override {
        xhldas2("_RFHIST_");
        xhldas2("RFTEST");
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
        GuiSession::TearDown();
    }
    /*
    ** RATES: DATE, EUR, USD and the character column CCY; a row without a
    ** date and one after the base date (5) are no observations.
    */
    void writeRates(const char* member, double shift) {
        const double missing = std::nan("");
        writeLibTable("RFTEST", member, {{"DATE", 0}, {"EUR", 0}, {"USD", 0}, {"CCY", 3}},
                      {{1.0, 1.1 + shift, 2.1 + shift, std::string("A")},
                       {missing, 1.2, 2.2, std::string("B")},
                       {3.0, 1.3 + shift, 2.3 + shift, std::string("C")},
                       {10.0, 1.4, 2.4, std::string("D")},
                       {2.0, 1.5 + shift, 2.5 + shift, std::string("E")}});
    }
    static GuiBytes history(const std::vector<std::string>& names) {
        GuiBytes b;
        b.command("RFHISTORY").i32(static_cast<int32_t>(names.size()));
        for (const std::string& n : names) b.text(n);
        return b;
    }
    GuiBytes dataset(const std::string& table) const {
        return GuiBytes().command("RFHISTORYDATASET").text(dir).text(table);
    }
    static GuiBytes empty(int32_t n) {
        GuiBytes b;
        b.i16(0);
        for (int32_t i = 0; i < n; ++i) b.i32(0);
        return b.i32(0);
    }
    std::string ask(const GuiBytes& requests) { return serve(requests.s + GuiBytes().command("GOODBYE").s); }
};

/* The rows of the observations 1, 3 and 2 with the values of columns picks (0 EUR, 1 USD). */
GuiBytes observations(const std::vector<int32_t>& picks, double shift = 0) {
    GuiBytes b;
    const double dates[3] = {1, 3, 2};
    const double eur[3] = {1.1, 1.3, 1.5}, usd[3] = {2.1, 2.3, 2.5};
    b.i32(3);
    for (int32_t r = 0; r < 3; ++r) {
        b.f64(dates[r]);
        for (int32_t p : picks) b.f64((p == 0 ? eur[r] : usd[r]) + shift);
    }
    return b;
}

/*
** Each name's flag in request order (case ignored, a name asked twice
** counted twice; a missing column 2086, a character one 2087), then the
** observations in table order with the good names' values. Asked again,
** cached names answer the same though the table is gone; a name not
** cached then finds no table and the history answers empty from there on.
*/
TEST_F(GuiRfHistory, ObservationsUpToTheBaseDateAndCachedNames) {
    writeRates("RATES", 0);
    GuiBytes req;
    req.s = dataset("RATES").s + history({"usd", "NOPE", "CCY", "eur", "USD"}).s;
    GuiBytes want;
    want.i16(0).i16(0).i32(1).i32(0).i32(0).i32(1).i32(1);
    want.s += observations({1, 0, 1}).s;
    qovt::clearHostRecords();
    EXPECT_EQ(ask(req), greeted(want));
    EXPECT_TRUE(noted(2086));
    EXPECT_TRUE(noted(2087));
}

/* The replay's trace lines of the history answer, from "[rfId:" on. */
std::vector<std::string> traced() {
    std::vector<std::string> out;
    for (const qovt::LogLine& l : qovt::logLines())
        if (l.text.rfind("processRFHistory", 0) == 0) out.push_back(l.text.substr(l.text.find('[')));
    return out;
}

/*
** The replay traces the same answer; once a name is cached a later request
** for it reads nothing, so it answers though the table is gone. A name not
** cached then finds no table, and the history answers empty from there on.
*/
TEST_F(GuiRfHistory, ACachedNameDoesNotReopenTheTable) {
    writeRates("RATES", 0);
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    ASSERT_EQ(processRFHistoryDataSet(state.get(), nullptr, dir.data(), static_cast<int32_t>(dir.size()), "RATES", 5),
              0);
    const char* eur[] = {"EUR"};
    qovt::clearHostRecords();
    ASSERT_EQ(processRFHistoryData(state.get(), nullptr, 1, eur), 0);
    const std::vector<std::string> first = traced();
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first[0], "[rfId:EUR]");
    EXPECT_EQ(first[1], "[goodRf:1]");
    EXPECT_EQ(first[2], "[numOfObs:5]");
    EXPECT_EQ(first[3], "[numOfObsHist:3]");
    EXPECT_EQ(first[4].rfind("[date:1.000", 0), 0u);
    EXPECT_EQ(first[5].rfind("[data:1.100", 0), 0u);
    const XoOpenBlock ob = libOpenBlock("RFTEST", "RATES", XO_MODE_READ);
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &ob), XO_OK);
    ASSERT_EQ(xoclose(t, 1), XO_OK);
    qovt::clearHostRecords();
    ASSERT_EQ(processRFHistoryData(state.get(), nullptr, 1, eur), 0);
    EXPECT_EQ(traced(), first);
    const char* both[] = {"EUR", "GBP"};
    qovt::clearHostRecords();
    ASSERT_EQ(processRFHistoryData(state.get(), nullptr, 2, both), 0);
    EXPECT_TRUE(traced().empty());
    qovt::clearHostRecords();
    ASSERT_EQ(processRFHistoryData(state.get(), nullptr, 1, eur), 0);
    EXPECT_TRUE(traced().empty());
}

/*
** No names: int32 0 only; before any table is named, names have no
** history; over 65536 names are read and answered empty, and the session
** stays in step.
*/
TEST_F(GuiRfHistory, EmptyAnswersStayInStep) {
    GuiBytes many;
    many.command("RFHISTORY").i32(65537);
    for (int32_t i = 0; i < 65537; ++i) many.text("");
    GuiBytes req;
    req.s = history({}).s + history({"EUR", "USD"}).s + many.s + GuiBytes().command("VERSION").s;
    GuiBytes want = empty(0);
    want.s += empty(2).s + empty(65537).s + GuiBytes().i16(0).i32(600).s;
    EXPECT_EQ(ask(req), greeted(want));
}

/*
** A 257-byte table name or a 1025-byte path is read, acknowledged and
** changes nothing; a directory that does not exist or a name that is no
** member name make the history unavailable (2132) until a good table is
** named, whose histories replace the cached ones.
*/
TEST_F(GuiRfHistory, TheNamedTableReplacesTheHistoryOnlyWhenItCanBeUsed) {
    writeRates("RATES", 0);
    writeRates("RATES2", 100);
    GuiBytes req, want;
    req.s += dataset("RATES").s + history({"EUR"}).s;
    want.i16(0).i16(0).i32(1);
    want.s += observations({0}).s;
    req.s += dataset(std::string(257, 'T')).s +
             GuiBytes().command("RFHISTORYDATASET").text(std::string(1025, '/')).text("RATES2").s;
    req.s += history({"EUR"}).s;
    want.i16(0).i16(0).i16(0).i32(1);
    want.s += observations({0}).s;
    req.s += GuiBytes().command("RFHISTORYDATASET").text(dir + "/none").text("RATES2").s + history({"EUR"}).s;
    want.i16(0).s += empty(1).s;
    req.s += dataset("RATES2;X").s + history({"EUR"}).s;
    want.i16(0).s += empty(1).s;
    req.s += dataset("RATES2").s + history({"EUR", "USD"}).s;
    want.i16(0).i16(0).i32(1).i32(1);
    want.s += observations({0, 1}, 100).s;
    qovt::clearHostRecords();
    EXPECT_EQ(ask(req), greeted(want));
    EXPECT_TRUE(noted(415));
    EXPECT_TRUE(noted(2132));
}

}  // namespace
