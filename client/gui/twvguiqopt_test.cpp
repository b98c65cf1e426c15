/*
** The GUI's query options through a served session: what GETQRYOPTIONS
** sends, and which SETQRYOPTIONS values are taken.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

// Fixes the settings the replies depend on, so each test can spell out its expected bytes. The
// rest, such as the 500 rows and 500 details, come from the opened session.
class GuiQueryOptions : public GuiSession {
  protected:
    TwvHierarchy regions{};
    void SetUp() override {
        GuiSession::SetUp();
        std::strcpy(regions.name, "REGIONS");
        regions.levelCount = 1;
        // A list of one: REGIONS is the only name a HIERARCHY entry can find. The state keeps this
        // member's address, so the fixture must outlive its use.
        state->hierarchiesHead = state->hierarchiesTail = &regions;
        TwvQuerySession& q = state->querySession;
        q.alpha = 0.05;
        q.pctldef = 2;
        q.nrfim = 10;
        q.mktCache = 1;
        q.posCache = 0;
        // 32 points is 2^5, so NDENSITY is expected as 5; the 1 below is the expected KERNEL.
        q.density.word8 = 32; /* copied into the session's density settings when it opens */
        q.density.word12 = 1;
    }
    void prepare() override { TwvSetUIDensityOptions(state.get()); }
};

/* The GETQRYOPTIONS reply for the settings given, the first m options. */
std::string options(int32_t m, double alpha, int32_t pctl, int32_t ndens, int32_t kernel, int32_t nrfim, int32_t nrows,
                    int32_t ndetails, int32_t mkt, int32_t pos, const std::string& hierarchy) {
    GuiBytes b;
    // A 16-bit 0 as acknowledgement and the option count come first; each entry is then name,
    // requery mask, type and value. The literals repeat the option table, order included, so a
    // change there must be made here too.
    b.i16(0).i32(m);
    b.text("ALPHA").i32(3).i32(-2).f64(alpha);
    b.text("PCTLDEF").i32(3).i32(-1).i32(pctl);
    b.text("NDENSITY").i32(2).i32(-1).i32(ndens);
    b.text("KERNEL").i32(2).i32(-1).i32(kernel);
    b.text("NRFIM").i32(4).i32(-1).i32(nrfim);
    b.text("NROWS").i32(1).i32(-1).i32(nrows);
    b.text("NDETAILS").i32(8).i32(-1).i32(ndetails);
    b.text("MKTCACHE").i32(0).i32(-1).i32(mkt);
    b.text("POSCACHE").i32(0).i32(-1).i32(pos);
    // With m of 9 the hierarchy argument is ignored.
    if (m == 10) b.text("HIERARCHY").i32(1).i32(0).text(hierarchy);
    return b.s;
}

TEST_F(GuiQueryOptions, TheHierarchyIsSentFromApiFourHundredAndThePointCountAsItsExponent) {
    // Selected before the first session as well, so its absence from that reply is due to API 300
    // alone.
    state->outputOptions.outputHierarchy = &regions;
    const std::string nine = options(9, 0.05, 2, 5, 1, 10, 500, 500, 1, 0, "");
    EXPECT_EQ(serve(GuiBytes().command("GETQRYOPTIONS").command("GOODBYE").s, 300),
              greeted(GuiBytes().raw(nine.data(), nine.size())));
    // The point count is copied when a session opens, so the first connection has to go before the
    // new count can show.
    TwvCleanupGuiConnection(state.get());
    // 100 lies between 64 and 128; the search for an exponent from 3 to 10 finds no match and
    // yields 11.
    state->querySession.density.word8 = 100; /* no power of two */
    const std::string want = options(10, 0.05, 2, 11, 1, 10, 500, 500, 1, 0, "REGIONS");
    EXPECT_EQ(serve(GuiBytes().command("GETQRYOPTIONS").command("GOODBYE").s, 400),
              greeted(GuiBytes().raw(want.data(), want.size())));
}

/*
** Entries apply in order, each only in its range; an unknown or over-long
** name carries no value (761) and the next entry is read in step.
*/
TEST_F(GuiQueryOptions, OnlyValuesInTheirRangesAreTakenAndTheLaterEntryWins) {
    struct Case {
        const char* what;
        GuiBytes entries; /* after the count */
        // Must equal the number of entries: the handler reads exactly this many, and a wrong count
        // would put the following command out of step.
        int32_t count;
        double alpha;
        // Values as GETQRYOPTIONS reports them: ndens is the exponent, so an accepted 7 is stored
        // as 128 points and reads back as 7.
        int32_t ndens, kernel, nrows, mkt;
        bool hierarchy, noted761, noted2042;
    };
    const Case cases[] = {
        {"no entries", GuiBytes(), 0, 0.05, 5, 1, 500, 0, true, false, false},
        {"alpha at 1 and at 0 and missing",
         GuiBytes().text("ALPHA").f64(1.0).text("alpha").f64(0.0).text("Alpha").f64(NAN), 3, 0.05, 5, 1, 500, 0, true,
         false, false},
        {"alpha 0.01, then 0.2 wins", GuiBytes().text("ALPHA").f64(0.01).text("ALPHA").f64(0.2), 2, 0.2, 5, 1, 500, 0,
         true, false, false},
        {"NDENSITY 7, then 2 and 11 ignored",
         GuiBytes().text("NDENSITY").i32(7).text("NDENSITY").i32(2).text("NDENSITY").i32(11), 3, 0.05, 7, 1, 500, 0,
         true, false, false},
        {"KERNEL -1 and 3 ignored, 2 taken",
         GuiBytes().text("KERNEL").i32(-1).text("KERNEL").i32(3).text("KERNEL").i32(2), 3, 0.05, 5, 2, 500, 0, true,
         false, false},
        {"MKTCACHE 5 kept as 1, NROWS 0 ignored, then 20",
         GuiBytes().text("MKTCACHE").i32(5).text("NROWS").i32(0).text("NROWS").i32(20), 3, 0.05, 5, 1, 20, 1, true,
         false, false},
        {"an unknown name, a 40-byte name, then NROWS",
         GuiBytes().text("NOSUCH").text(std::string(40, 'N')).text("NROWS").i32(7), 3, 0.05, 5, 1, 7, 0, true, true,
         false},
        {"an empty hierarchy clears it", GuiBytes().text("HIERARCHY").text(""), 1, 0.05, 5, 1, 500, 0, false, false,
         false},
        {"an unknown hierarchy clears it", GuiBytes().text("HIERARCHY").text("SECTORS"), 1, 0.05, 5, 1, 500, 0, false,
         false, true},
        {"the hierarchy named in other case", GuiBytes().text("HIERARCHY").text("regions"), 1, 0.05, 5, 1, 500, 0, true,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These three settings live in the state and outlast a connection, so each case resets
        // them. The cache switch starts at 0, not the fixture's 1, so that the 5 turned into 1 is
        // a visible change.
        state->querySession.alpha = 0.05;
        state->querySession.mktCache = 0;
        state->outputOptions.outputHierarchy = &regions;
        // Otherwise a 761 or 2042 noted by an earlier case would count for this one.
        qovt::clearHostRecords();
        GuiBytes request = GuiBytes().command("SETQRYOPTIONS").i32(c.count);
        request.s += c.entries.s;
        // Read back in the same session, because density, kernel and row limit belong to the
        // connection.
        request.command("GETQRYOPTIONS").command("GOODBYE");
        const std::string want =
            options(10, c.alpha, 2, c.ndens, c.kernel, 10, c.nrows, 500, c.mkt, 0, c.hierarchy ? "REGIONS" : "");
        // The extra 16-bit 0 is the acknowledgement of SETQRYOPTIONS, sent before its count is
        // read and so present even with no entries.
        EXPECT_EQ(serve(request.s), greeted(GuiBytes().i16(0).raw(want.data(), want.size())));
        EXPECT_EQ(state->outputOptions.outputHierarchy, c.hierarchy ? &regions : nullptr);
        EXPECT_EQ(noted(761), c.noted761);
        EXPECT_EQ(noted(2042), c.noted2042);
        // Drops the connection's density, kernel and row limit, so the next case starts from the
        // opening values.
        TwvCleanupGuiConnection(state.get());
    }
    EXPECT_EQ(state->querySession.pctldef, 2);
}

// Exponent 10 is stored as 1 << 10 = 1024 points and reported as 10 again; PCTLDEF 10 is outside 1
// to 5 and leaves the 2.
TEST_F(GuiQueryOptions, AThousandPointsAndACacheSwitchOfFiveReadBackAsTheirCodes) {
    const std::string want = options(10, 0.05, 2, 10, 1, 10, 500, 500, 1, 1, "");
    EXPECT_EQ(serve(GuiBytes()
                        .command("SETQRYOPTIONS")
                        .i32(3)
                        .text("NDENSITY")
                        .i32(10)
                        .text("POSCACHE")
                        .i32(5)
                        .text("PCTLDEF")
                        .i32(10)
                        .command("GETQRYOPTIONS")
                        .command("GOODBYE")
                        .s),
              greeted(GuiBytes().i16(0).raw(want.data(), want.size())));
    // The reply carries only the exponent, so the stored count is checked on the connection
    // itself, which is not cleaned up before this.
    EXPECT_EQ(static_cast<GuiConnection*>(state->gui)->densityPoints, 1024);
    EXPECT_EQ(state->querySession.posCache, 1);
}

}  // namespace
