/*
** Tests of custom intervals defined by host tables: the custom-interval
** service and the narrow manager of a host task, the option "INTERVALDS",
** direct reading, interval identifiers of date arrays, the raw-row search,
** the format catalogue and the last-modified time of a file.
*/
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "../host/supervisor/supstate.h"
#include "calendar_testing.h"
#include "qov/tables.h"

using namespace caltest;

namespace {

// Compares the bytes, not the numbers. A missing value is a NaN, which == finds unequal even to
// itself, and .A and .B differ only in their bits, so this is the way to tell one letter from
// another.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
/* A value as text; a missing value as "." or ".X" for its letter. */
std::string show(double x) {
    // True for a NaN alone. The loop then looks for the letter by its bit pattern, and a NaN that
    // matches none of the 26 prints as a plain dot.
    if (x != x) {
        for (char c = 'A'; c <= 'Z'; ++c)
            if (same(x, skMissVal(c))) return std::string(".") + c;
        return ".";
    }
    char buf[32];
    // Six significant digits: whole day numbers below a million print exactly, such as 21915,
    // while longer or fractional values may be rounded. Equal texts therefore prove equal values
    // only within that range.
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

/* The descriptor of a built-in name in build B. */
template <class B> typename B::D desc(const std::string& s) {
    typename B::D d{};
    // A failed parse is recorded but does not stop the test, so the caller may get a descriptor
    // that is zeroed or partly filled.
    EXPECT_EQ(B::parse(s, &d), 0) << s;
    return d;
}

/* A session with the table services, a WORK library and an optional host task. */
class CustomTables : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovsSession* session = nullptr;
    // One task object serves all the steps of a test. beginStep attaches it to the session and
    // endStep detaches it, and its resources and taskMemory can still be inspected in between.
    qovs::Task task;
    bool inStep = false;

    void SetUp() override {
        // The handle is exported before the table services and the session are started, and
        // TearDown takes the three down in the opposite order.
        Exported_QOVHandle = k.h;
        ASSERT_EQ(qovh_tables_start(k.h), XO_OK);
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        // A test may finish with its step still open. The step has to end while the session
        // exists, because endStep works through the current session.
        endStep();
        qovs_session_destroy(session);
        qovh_tables_end();
        Exported_QOVHandle = nullptr;
    }
    /* The directory of the WORK library. */
    std::string workDir() {
        XoLibInfo info{};
        // The libref field is eight characters, filled with blanks and without a terminating NUL.
        std::memcpy(info.libref, "WORK    ", 8);
        EXPECT_EQ(xhlinf2(&info), XO_OK);
        // The path comes with a length and is copied by it. When there is none, a directory that
        // should not exist is returned, so that later file calls fail instead of a null pointer
        // being read.
        return info.path != nullptr ? std::string(info.path, info.pathLen) : std::string("/nonexistent");
    }
    void beginStep() {
        qovs::Session* s = qovs::current();
        // The task is tied to the calling thread, so the step has to be used from the thread that
        // began it.
        task.thread = std::this_thread::get_id();
        s->task = &task;
        inStep = true;
    }
    /* Ends the step as the supervisor does: the task resources' clean-up runs. */
    void endStep() {
        // Calling this without an open step does nothing. TearDown and the loops that open a step
        // in only some of their rounds depend on that.
        if (!inStep) return;
        qovs::Session* s = qovs::current();
        // The clean-up runs while the task is still attached to the session. Detaching it first
        // would leave the resources' clean-up without a current task.
        qovs::finishTask(s, &task);
        s->task = nullptr;
        inStep = false;
    }
    void option(const char* v) { ASSERT_EQ(xoptcst("INTERVALDS", -1, v, -1), 0u); }

    /* Writes WORK.member with BEGIN (format fmt when given) and, when not empty, END and SEASON. */
    void table(const char* member, std::vector<double> b, std::vector<double> e = {},
               std::vector<double> s = {}, const char* fmt = nullptr, int32_t width = 0,
               const char* beginName = "BEGIN") {
        // The table is made in three phases: open for output, describe the columns, then write the
        // rows. ASSERT macros return from the function they stand in, so a failure here ends the
        // helper but not the calling test.
        XoOpenBlock ob{};
        std::memset(ob.libref, ' ', 8);
        ob.memberLen = static_cast<int16_t>(std::strlen(member));
        std::memcpy(ob.member, member, std::strlen(member));
        std::memcpy(ob.memtype, "DATA    ", 8);
        ob.mode = XO_MODE_OUTPUT;
        ob.limit = -1;
        ob.one = 1;
        XoTable* t = nullptr;
        ASSERT_EQ(xoopen(&t, &ob), XO_OK);
        // These three locals are the storage the columns are bound to by address. A row is written
        // by assigning them and letting xyvput gather the values, so they have to live until the
        // last row is out.
        double vb = 0, ve = 0, vs = 0;
        XoVarList* l = nullptr;
        ASSERT_EQ(xvputi(t, 3, 33, &l), XO_OK);
        XoVarDesc d;
        // One descriptor is reused for all columns and goes through xvnamei again before END and
        // SEASON. The format is set after that call and for the BEGIN column alone.
        xvnamei(&d); d.name = beginName; d.type = XO_NUMERIC; d.length = 8;
        if (fmt != nullptr) { d.format = fmt; d.formatWidth = width; }
        ASSERT_EQ(xvputd(l, &d, 0, &vb, 0, 0, 0), XO_OK);
        // An empty vector means the column is not created at all, which differs from a column full
        // of missing values. DirectReadingByObservationAndItsEdgeRows uses both forms.
        if (!e.empty()) {
            xvnamei(&d); d.name = "END"; d.type = XO_NUMERIC; d.length = 8;
            ASSERT_EQ(xvputd(l, &d, 0, &ve, 0, 0, 0), XO_OK);
        }
        if (!s.empty()) {
            xvnamei(&d); d.name = "SEASON"; d.type = XO_NUMERIC; d.length = 8;
            ASSERT_EQ(xvputd(l, &d, 0, &vs, 0, 0, 0), XO_OK);
        }
        ASSERT_EQ(xvpute(l), XO_OK);
        // The length of b decides the number of rows. A vector given for e or s has to be at least
        // as long, since it is indexed without a check. An empty b gives a table with columns and
        // no rows.
        for (size_t i = 0; i < b.size(); ++i) {
            vb = b[i];
            if (!e.empty()) ve = e[i];
            if (!s.empty()) vs = s[i];
            ASSERT_EQ(xyvput(l, nullptr), XO_OK);
            XoRow row{};
            row.table = t;
            ASSERT_EQ(t->write(&row), XO_OK);
        }
        xvputt(l);
        ASSERT_EQ(xoclose(t, 0), XO_OK);
    }
    /* Months from 2019 to 2023 as BEGIN only. */
    void monthTable() {
        // Sixty rows, with a full year on either side of the dates that grid uses. Steps of up to
        // seven months from January 2020 or December 2022 reach June 2019 and July 2023, so they
        // stay inside the table.
        std::vector<double> begins;
        for (int y = 2019; y <= 2023; ++y)
            for (unsigned m = 1; m <= 12; ++m) begins.push_back(day(y, m, 1));
        table("CALMON", begins);
    }
    NarrowIntervalDesc narrow(const char* text, int32_t want = 0) {
        NarrowIntervalDesc d{};
        // The status is compared with want and the descriptor is returned in either case. A caller
        // that expects a failure must not go on to use it.
        EXPECT_EQ(zintstr(text, -1, &d), want) << text;
        return d;
    }
    /* The service published under "_QOVECINTC_", or null. */
    CustomIntervalService* published() {
        CustomIntervalServiceObject* obj = nullptr;
        // The size goes in as the room available and is passed by address, so it is set anew for
        // each query. The 11 is the length of the name in characters.
        int64_t size = sizeof obj;
        if (k.h->qovNameValueGet(k.h, L"_QOVECINTC_", 11, QOV_NV_OBJECT, &obj, &size) != 0 ||
            obj == nullptr)
            return nullptr;
        return obj->getService(obj, nullptr);
    }
    /* A wide descriptor parsed in the context of the published service. */
    IntervalDesc wide(const char* text) {
        CustomIntervalManager* m = nullptr;
        // The service is published when the manager is made, so this call has to come before
        // published(). It needs an open step, because without a host task zcintcInit makes no
        // manager.
        EXPECT_EQ(zcintcInit(&m), 0u) << "the manager publishes the service";
        IntervalDesc d{};
        d.code = ZINT_CUSTOM;
        // The service is stored in the descriptor before the parse, so that the custom name can be
        // resolved through it.
        d.customService = published();
        EXPECT_NE(d.customService, nullptr);
        EXPECT_EQ(Wide::parse(text, &d), 0) << text;
        return d;
    }
    bool hasManager() {
        // Only the existence of the resource is asked for, hence the two null outputs. The name is
        // 12 characters long, one more than the published name.
        return xytngl(xytcur(), "_ZQOVECINTC_", 12, 1, nullptr, nullptr) == 0;
    }
};

/* "" when two grid texts agree, else the first entry where they differ. */
std::string diff(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    // Goes back to the blank before the first difference, so the message starts at a whole grid
    // entry. For want "a b c" and got "a b d" the difference is at 4 and the start at 3. The start
    // never exceeds the length of either text, so substr cannot throw.
    size_t start = want.rfind(' ', i);
    start = start == std::string::npos ? 0 : start;
    return "at " + std::to_string(start) + ": got " + got.substr(start, 60) + " want " +
           want.substr(start, 60);
}

/* Applies f to a grid of dates, counts and alignments and joins the results. */
template <class F> std::string grid(F f) {
    std::string out;
    // Three years are 1096 days, which in steps of 11 give 100 dates on varying days of the month.
    // With the eight odd counts from -7 to 7 a grid has 800 entries, separated by the blanks that
    // diff searches for.
    const double from = day(2020, 1, 1), to = day(2022, 12, 31);
    for (double x = from; x <= to; x += 11)
        for (int n = -7; n <= 7; n += 2) out += f(x, n) + " ";
    return out;
}

}  // namespace

// The table lists calendar months, so CALMON has to behave as the built-in MONTH, and CALMON3.2 as
// MONTH3.2. The narrow build's result for the built-in pair is the reference text for the other
// runs: narrow and wide through the service, the wide built-in pair, and the narrow build with no
// task.
TEST_F(CustomTables, TableIntervalAdvancesAndCountsLikeMonthThroughServiceAndDirectly) {
    monthTable();
    option("(CALMON=WORK.CALMON)");
    beginStep();
    // The second name is given in lower case, so the parse also has to match names without regard
    // to case.
    NarrowIntervalDesc cm = narrow("CALMON"), cq = narrow("calmon3.2");
    ASSERT_EQ(cm.code, ZINT_CUSTOM);
    EXPECT_EQ(cm.kind, 'd');
    // Checks two fields at once: multiplier 3 and shift 1 give 31. The ".2" of the text is stored
    // counted from zero.
    ASSERT_EQ(cq.multiplier * 10 + cq.shift, 31);
    NarrowIntervalDesc month = narrow("MONTH"), qtr = narrow("MONTH3.2");
    auto narrowRun = [&](NarrowIntervalDesc* c, NarrowIntervalDesc* q) {
        return grid([&](double x, int n) {
            std::string s;
            for (char a : {'B', 'E', 'M'}) s += show(Narrow::nx3(c, a, nullptr, x, n)) + ",";
            // Integer division cuts toward zero, so the counts -7 to 7 become -2 to 2 shifted
            // quarters, which cover about the same span as the months.
            s += show(Narrow::nx3(q, 'B', nullptr, x, n / 3)) + ",";
            // The count n moves the start date by a few days. For the first grid date and a
            // positive n the start lies after the end, so counting backwards is covered too.
            s += show(zintck2(c, day(2020, 1, 1) + n, x)) + "," + show(zintck2(q, x, day(2022, 12, 31)));
            return s;
        });
    };
    const std::string standard = narrowRun(&month, &qtr);
    EXPECT_EQ(diff(narrowRun(&cm, &cq), standard), "") << "narrow build through the service";

    IntervalDesc wm = wide("CALMON"), wq = wide("CALMON3.2");
    IntervalDesc wmonth = desc<Wide>("MONTH"), wqtr = desc<Wide>("MONTH3.2");
    auto wideRun = [&](IntervalDesc* c, IntervalDesc* q) {
        return grid([&](double x, int n) {
            std::string s;
            for (char a : {'B', 'E', 'M'}) s += show(Wide::nx3(c, a, nullptr, x, n)) + ",";
            s += show(Wide::nx3(q, 'B', nullptr, x, n / 3)) + ",";
            s += show(qovzintck2(c, day(2020, 1, 1) + n, x)) + "," +
                 show(qovzintck2(q, x, day(2022, 12, 31)));
            return s;
        });
    };
    // Compares the builds on the built-in intervals first, so a difference in the next check
    // points to the custom interval and not to the wide build as such.
    EXPECT_EQ(diff(wideRun(&wmonth, &wqtr), standard), "") << "the wide build gives the narrow results";
    EXPECT_EQ(diff(wideRun(&wm, &wq), standard), "") << "wide build through the published service";

    // The definition pointer starts as null and is filled by the search, which leaves the
    // descriptor holding a reference. That is why the release follows.
    NarrowCustomDesc raw{cm, nullptr};
    double row, b, e;
    // The twelve months of 2019 are rows 1 to 12 and January 2020 is row 13, so a date in February
    // 2020 gives row 14.
    EXPECT_EQ(customFindRawIndexC(&raw, &row, &b, &e, nullptr, day(2020, 2, 10)), 14);
    zcintcReleaseRef(raw.customDef);

    /* Without a host task there is no service: the table is read directly. */
    endStep();
    EXPECT_EQ(published(), nullptr) << "the service is withdrawn with the manager";
    // The descriptors parsed during the step are used again after it. The same pair now has to
    // give the same text without a manager to ask.
    EXPECT_EQ(diff(narrowRun(&cm, &cq), standard), "") << "narrow build reading the table directly";
    NarrowCustomDesc direct{cm, nullptr};
    EXPECT_TRUE(isMiss(customFindRawIndexC(&direct, &row, &b, &e, nullptr, day(2020, 2, 10))))
        << "the raw-row search needs a definition";
    zcintcReleaseRef(direct.customDef);
}

// Runs the same operations twice for each interval, once inside a step and once without one, and
// compares the texts. The first way uses a loaded definition and the second reads the table, so
// any difference between the two algorithms shows up here.
TEST_F(CustomTables, DirectReadingGivesTheServiceResultsForEndSeasonAndGaps) {
    // Days 120 to 129 and 140 to 149 belong to no row of GAPS. OPEN has the same begins but no
    // END, so its rows run up to the day before the next begin and leave no gap.
    table("GAPS", {100, 110, 130, 150}, {109, 119, 139, 159}, {1, 2, 3, 4});
    table("OPEN", {100, 110, 130, 150}, {}, {1, 2, 1, 2});
    option("GAPS=GAPS OPEN=WORK.OPEN");
    auto run = [&](const char* text) {
        // The descriptor is filled by hand, so that no parse is involved and both ways start from
        // the same bytes.
        NarrowIntervalDesc d{};
        d.code = ZINT_CUSTOM;
        d.kind = 'd';
        d.multiplier = 1;
        std::string t(text);
        // Despite its name, this is the position of the first digit. In "OPEN2.2" it is 4, so the
        // multiplier is 2 and the character two places on gives shift 2 - 1 = 1. "GAPS2" ends
        // before that place and keeps shift 0. Single digits are all it handles.
        size_t dot = t.find_first_of("0123456789");
        if (dot != std::string::npos) {
            d.multiplier = t[dot] - '0';
            if (t.size() > dot + 2) d.shift = t[dot + 2] - '1';
        }
        // The name keeps its number, so "GAPS2" is stored whole alongside multiplier 2.
        std::memcpy(d.name, text, t.size());
        d.nameLen = static_cast<int16_t>(t.size());
        std::string out;
        // The 27 dates from 90 to 168 fall before the first begin, inside rows, in both gaps of
        // GAPS and after the last END.
        for (double x = 90; x <= 170; x += 3) {
            // A new descriptor for each date makes each round obtain its definition again, and the
            // release at the end of the round balances it.
            NarrowCustomDesc c{d, nullptr};
            double idx, b, e, s;
            int32_t st = caln::findIndexC(&c, &idx, &b, &e, &s, x);
            out += std::to_string(st) + ":" + show(idx) + "," + show(b) + "," + show(e) + "," + show(s);
            for (int n = -3; n <= 3; ++n)
                out += " " + show(customINTNX(&c, x, n)) + "/" + show(customINTNXE(&c, x, n)) + "/" +
                       show(customINTINDEX(&c, x, n));
            out += " " + show(customINTCK(&c, 105, x)) + "\n";
            zcintcReleaseRef(c.customDef);
        }
        NarrowCustomDesc c{d, nullptr};
        out += "seasons " + show(customINTSEAS(&c));
        zcintcReleaseRef(c.customDef);
        return out;
    };
    for (const char* name : {"GAPS", "OPEN", "GAPS2", "OPEN2.2"}) {
        beginStep();
        std::string viaService = run(name);
        endStep();
        std::string viaTable = run(name);
        // The part after "seasons" is cut off here and compared separately, because the two ways
        // agree on it only for intervals without a multiplier.
        EXPECT_EQ(diff(viaTable.substr(0, viaTable.rfind("seasons")),
                       viaService.substr(0, viaService.rfind("seasons"))), "") << name;
        if (std::strchr(name, '2') == nullptr) {
            EXPECT_EQ(viaTable.substr(viaTable.rfind("seasons")),
                      viaService.substr(viaService.rfind("seasons"))) << name;
        }
    }
    /* INTSEAS by reading does not look at the multiplier. */
    std::string byTable = run("GAPS2");
    EXPECT_EQ(byTable.substr(byTable.rfind("seasons")), "seasons 4");
    beginStep();
    std::string byService = run("GAPS2");
    // With a definition the multiplier counts: a grouped interval has no season count, and the
    // result is missing.
    EXPECT_EQ(byService.substr(byService.rfind("seasons")), "seasons .");
}

/*
** Without a definition the table is read observation by observation: row
** access through an open table, the period of .L, and the two places where
** reading differs from a definition, at edge rows with missing boundaries.
*/
TEST_F(CustomTables, DirectReadingByObservationAndItsEdgeRows) {
    const double M = miss();
    table("OPEN", {100, 110, 130, 150}, {}, {1, 2, 1, 2});
    // LATE has a last row that begins at 150 and has no END, and EARLY has a first row with
    // neither boundary. These are the rows on which the two ways may differ.
    table("LATE", {100, 110, 130, 150}, {109, 119, 139, M});
    table("EARLY", {M, 110, 130}, {M, 119, 139});
    option("OPEN=OPEN LATE=LATE EARLY=EARLY");
    auto named = [](const char* name, int32_t mult = 1) {
        NarrowIntervalDesc d{};
        d.code = ZINT_CUSTOM;
        d.kind = 'd';
        d.multiplier = mult;
        // The length leaves out the NUL. As in the parsed form, a multiplier appears both in the
        // name and in its own field, so callers pass "OPEN2" together with 2.
        d.nameLen = static_cast<int16_t>(std::strlen(name));
        std::memcpy(d.name, name, std::strlen(name));
        return d;
    };
    auto obs = [](double b, double e, double s) { return show(b) + "," + show(e) + "," + show(s); };

    NarrowIntervalDesc open = named("OPEN");
    caln::OpenCustomTable t;
    ASSERT_EQ(caln::calOpenCustomTable(&open, &t), 0);
    double b, e, s, idx;
    // The order of the rows matters: after row 4 and .L comes row 1 again, so the open table has
    // to allow going back. Row 2 ends at 129, the day before the begin of row 3, and the last row
    // has no successor and so ends at .I.
    const struct { double k; const char* want; } rows[] = {
        {2, "110,129,2"}, {4, "150,.I,2"}, {skMissVal('L'), "150,.I,2"}, {1, "100,109,1"},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(caln::customGetObs(&open, &b, &e, &s, &t, r.k), 0) << show(r.k);
        EXPECT_EQ(obs(b, e, s), r.want) << "row " << show(r.k);
    }
    EXPECT_EQ(caln::customGetObs(&open, &b, &e, &s, &t, 5), -1) << "past the last row";
    // Row numbers start at 1, and .L is the one special value tried here that is accepted; .M is
    // refused like a number out of range.
    EXPECT_EQ(caln::customGetObs(&open, &b, &e, &s, &t, 0), -1);
    EXPECT_EQ(caln::customGetObs(&open, &b, &e, &s, &t, skMissVal('M')), -1);
    caln::calCloseCustomTable(&t);
    // With a null table the function has to open and close one for itself, so it works after the
    // close above.
    EXPECT_EQ(caln::customGetObs(&open, &b, &e, &s, nullptr, 3), 0) << "opens the table itself";
    EXPECT_EQ(obs(b, e, s), "130,149,1");

    /* The period of .L is the one holding the last row, grouped or not. */
    ASSERT_EQ(caln::getIndex(&open, &b, &e, &s, skMissVal('L')), 0);
    EXPECT_EQ(obs(b, e, s), "150,.I,2");
    NarrowIntervalDesc open2 = named("OPEN2", 2);
    // With multiplier 2, rows 1 and 2 form the first period and rows 3 and 4 the second. The last
    // row therefore lies in the period from 130, which stays open, and a grouped period has no
    // season.
    ASSERT_EQ(caln::getIndex(&open2, &b, &e, &s, skMissVal('L')), 0);
    EXPECT_EQ(obs(b, e, s), "130,.I,.");
    // Index 0 is the period before the data. It has no beginning, shown as .M, and ends at 99, the
    // day before the first begin.
    ASSERT_EQ(caln::getIndex(&open2, &b, &e, &s, 0), 0);
    EXPECT_EQ(obs(b, e, s), ".M,99,.");

    /*
    ** Reading decides "after the data" by the END of the last row: with it
    ** missing, a date past the last whole row has no period. A definition
    ** takes the last END it has.
    */
    struct Edge { const char* name; double x; const char* read; const char* loaded; };
    // The expected texts are either a bare status or "0:index,begin,end,season". For LATE at 145
    // reading fails, while the definition uses 139 as its last END and puts the date in open
    // period 4 from 140. For EARLY at 100 both give .M to 109, but reading calls it period 0 and
    // the definition period 1.
    const Edge edges[] = {
        {"LATE", 145, "-1", "0:4,140,.I,."},
        {"LATE", 115, "0:2,110,119,.", "0:2,110,119,."},
        {"EARLY", 100, "0:0,.M,109,.", "0:1,.M,109,."},
        {"EARLY", 135, "0:3,130,139,.", "0:3,130,139,."},
    };
    for (const Edge& c : edges) {
        for (bool service : {false, true}) {
            if (service) beginStep();
            // A fresh descriptor for each round keeps a definition loaded by the service from
            // being used in a round that is meant to read the table.
            NarrowCustomDesc cd{named(c.name), nullptr};
            int32_t st = caln::findIndexC(&cd, &idx, &b, &e, &s, c.x);
            std::string got = st != 0 ? std::to_string(st) : "0:" + show(idx) + "," + obs(b, e, s);
            EXPECT_EQ(got, service ? c.loaded : c.read) << c.name << " " << c.x
                                                        << (service ? " through the service" : " by reading");
            // The reference is given back before endStep takes the manager away. In the reading
            // rounds no step is open and endStep does nothing.
            zcintcReleaseRef(cd.customDef);
            endStep();
        }
    }

    /* A name no pair matches, and a table without BEGIN, fail every read. */
    table("NOBEGIN", {100, 110}, {}, {}, nullptr, 0, "START");
    // NOBEGIN has a pair and a table but no BEGIN column, and NOPAIR has no pair in the option.
    // Both give the same results: -1 from the reading functions and a missing value from the
    // calendar functions.
    option("NOBEGIN=NOBEGIN");
    for (const char* name : {"NOBEGIN", "NOPAIR"}) {
        NarrowIntervalDesc d = named(name);
        EXPECT_EQ(caln::calOpenCustomTable(&d, &t), -1) << name;
        EXPECT_EQ(caln::customGetObs(&d, &b, &e, &s, nullptr, 1), -1) << name;
        EXPECT_EQ(caln::getIndex(&d, &b, &e, &s, 1), -1) << name;
        NarrowCustomDesc cd{d, nullptr};
        EXPECT_TRUE(isMiss(customINTNX(&cd, 105, 1))) << name;
        EXPECT_TRUE(isMiss(customINTSEAS(&cd))) << name;
    }
}

namespace {

/*
** A service that cannot produce a definition by itself: look-up, name
** check and registration are the real service's, but get-definition has
** nothing until load has run the calendar's row reader. Its load lets the
** reader fill arrays with guard elements past the rows it asks for, and
** can ask for fewer rows than the host reported (a table holding more
** rows than reported).
*/
struct ReaderService {
    // readerOf turns the address of this member back into the whole object, which works only while
    // it stays at offset zero. Nothing may be placed before it.
    CustomIntervalService pub;           /* first: what the manager holds */
    // Borrowed from the manager, not owned. ReaderSwap puts it back when it ends.
    CustomIntervalService* real;         /* the task's own service */
    int32_t drop;                        /* rows taken off the request's count */
    int32_t loads;                       /* load calls */
    // A plain copy, so its text pointers are not to be followed once load has returned. The tests
    // compare them with null at most and read the copied strings instead.
    CustomLoadRequest seen;              /* the request as the calendar made it */
    std::wstring member, fmt;            /* its texts, copied during the call */
    std::vector<double> b, e, s;         /* the reader's arrays, guards after the rows */
    CustomIntervalDef def;               /* what load built */
    bool built;                          /* def is complete */
};

// A value none of the test rows holds. It is exact in binary, so comparing it with == is reliable.
constexpr double kGuard = 777.25;
constexpr int32_t kGuardRows = 3;

// Valid only for a service that is the first member of a ReaderService. The task's own service
// must not be passed here.
ReaderService* readerOf(CustomIntervalService* s) { return reinterpret_cast<ReaderService*>(s); }

QovStatus rsLoad(CustomIntervalService* s, const CustomLoadRequest* rq, CustomRowReader reader,
                 void* ctx, QOVJournal*) {
    ReaderService* f = readerOf(s);
    ++f->loads;
    f->seen = *rq;
    if (rq->member != nullptr) f->member.assign(rq->member, static_cast<size_t>(rq->memberLen));
    if (rq->fmtName != nullptr) f->fmt.assign(rq->fmtName, static_cast<size_t>(rq->fmtLen));
    // The count is reduced in a second copy, so that seen keeps what the calendar asked for. With
    // six rows and drop 2 the reader is asked for 4, and the arrays have 4 + 3 = 7 elements.
    CustomLoadRequest asked = *rq;
    asked.rows -= f->drop;
    const size_t n = static_cast<size_t>(asked.rows + kGuardRows);
    f->b.assign(n, kGuard);
    f->e.assign(n, kGuard);
    f->s.assign(n, kGuard);
    f->def = CustomIntervalDef{};
    // The definition and its arrays belong to the ReaderService, so releasing it must free
    // nothing.
    f->def.release = [](CustomIntervalDef*) {};
    f->def.service = s;
    // An impossible count, so a test can tell that the reader has set the real one.
    f->def.count = -1;
    /* END and SEASON storage is given even when the flags say the table has none. */
    f->def.begin = f->b.data();
    f->def.end = f->e.data();
    f->def.season = f->s.data();
    // The reader comes from the calendar and fills the arrays and the count. The context is passed
    // through untouched.
    QovStatus st = reader(ctx, &asked, &f->def);
    // Done after the read, so the reader sees storage it should leave alone. In the finished
    // definition a null pointer is what says that the table has no such column.
    if (!(rq->flags & QOVECINTC_LOAD_END)) f->def.end = nullptr;
    if (!(rq->flags & QOVECINTC_LOAD_SEASON)) f->def.season = nullptr;
    // From here on rsGet hands out the definition. After a failed read it goes on answering that
    // there is none.
    f->built = st == 0;
    return st;
}

QovStatus rsGet(CustomIntervalService* s, const QOVChar*, int32_t, CustomIntervalDef** out) {
    *out = readerOf(s)->built ? &readerOf(s)->def : nullptr;
    // Having no definition yet is reported as success with a null pointer, not as an error. This
    // is what leads the caller on to load.
    return 0;
}

QovStatus rsLookUp(CustomIntervalService* s, const QOVChar* name, int32_t len, int32_t m,
                   int32_t sh, CustomDefRef* ref, int32_t* u1, int32_t* u2) {
    // The call goes on with the real service as its own first argument. Passing s would hand that
    // function an object it did not make.
    CustomIntervalService* r = readerOf(s)->real;
    return r->lookUp(r, name, len, m, sh, ref, u1, u2);
}

QovStatus rsCheck(CustomIntervalService* s, const QOVChar* name, int32_t len, void* scratch,
                  int32_t a, int32_t b) {
    CustomIntervalService* r = readerOf(s)->real;
    return r->nameCheck(r, name, len, scratch, a, b);
}

/* Puts a ReaderService in place of the task manager's service for the life of the object. */
class ReaderSwap {
public:
    ReaderService f{};
    // Copies the real service whole and then replaces four of its functions, so the others stay as
    // the task's service has them. The manager is switched over last, when the copy is complete.
    explicit ReaderSwap(CustomIntervalManager* m) : m_(m) {
        f.real = m->service;
        f.pub = *m->service;
        f.pub.load = rsLoad;
        f.pub.getDefinition = rsGet;
        f.pub.lookUp = rsLookUp;
        f.pub.nameCheck = rsCheck;
        // The manager now points into this object, so the object must not be copied or moved while
        // it is in use.
        m->service = &f.pub;
    }
    // Has to run while the manager still exists. The swap must therefore go out of scope before
    // the step ends.
    ~ReaderSwap() { m_->service = f.real; }
private:
    CustomIntervalManager* m_;
};

/* BEGIN and END of the rows the reader stored, then what follows them ("g" for a guard). */
std::string stored(const std::vector<double>& v) {
    std::string out;
    // Each value is followed by a blank, the last one too, which is why the expected texts end in
    // a blank.
    for (double x : v) out += (x == kGuard ? std::string("g") : show(x)) + " ";
    return out;
}

}  // namespace

// The host reports six rows but the reader is asked for four. The test shows that the requested
// count limits what is stored, that the elements behind it stay untouched, and that later
// calculations use the shortened definition.
TEST_F(CustomTables, RowReaderStoresAtMostTheReportedRowsOfATable) {
    table("SIXROWS", {100, 110, 120, 130, 140, 150}, {109, 119, 129, 139, 149, 159},
          {1, 2, 3, 4, 5, 6}, "DATE", 9);
    option("SIXROWS=SIXROWS");
    beginStep();
    // Parsed before the swap, so the parse still works with the task's own service and does not
    // add to the load calls counted below.
    NarrowIntervalDesc d = narrow("SIXROWS");
    CustomIntervalManager* m = nullptr;
    ASSERT_EQ(zcintcInit(&m), 0u);
    ReaderSwap swap(m);
    ReaderService& f = swap.f;
    f.drop = 2;
    CustomIntervalDef* def = nullptr;
    ASSERT_EQ(zcustLoad(&d, &def), 0u);
    // The same address proves that the definition came from the replaced service.
    ASSERT_EQ(def, &f.def);
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(f.seen.rows, 6) << "the host's count of observations";
    EXPECT_EQ(f.seen.flags, QOVECINTC_LOAD_END | QOVECINTC_LOAD_SEASON);
    ASSERT_EQ(f.seen.fmtLen, 4);
    EXPECT_EQ(f.fmt, L"DATE");
    EXPECT_EQ(f.seen.defaultWidth, 9);
    // The table gives a single width, 9, which is reported both as the default and as the minimum.
    EXPECT_EQ(f.seen.minWidth, 9);
    EXPECT_EQ(f.member, L"SIXROWS");
    EXPECT_EQ(def->count, 4) << "the rows asked for, not the rows of the table";
    EXPECT_EQ(stored(f.b), "100 110 120 130 g g g ");
    EXPECT_EQ(stored(f.e), "109 119 129 139 g g g ");
    EXPECT_EQ(stored(f.s), "1 2 3 4 g g g ");

    /* The calendar works on the rows stored: after row 4 comes the open period. */
    NarrowCustomDesc c{d, nullptr};
    double idx, b, e, se;
    // In the full table 145 belongs to row 5, 140 to 149. With four rows stored the last END is
    // 139, so the date falls in the open period, which has index 4 + 1 = 5 and begins at 140.
    ASSERT_EQ(caln::findIndexC(&c, &idx, &b, &e, &se, 145), 0);
    EXPECT_EQ(show(idx) + " " + show(b) + ".." + show(e), "5 140...I");
    EXPECT_EQ(c.customDef, &f.def) << "loaded through the row reader";
    // 105 is in row 1 and 135 in row 4, so the count is 4 - 1 = 3.
    EXPECT_EQ(customINTCK(&c, 105, 135), 3);
    zcintcReleaseRef(c.customDef);
}

// Without END and SEASON the flags are zero, and the reader has to leave those arrays alone
// although storage is supplied for them. The two cases also separate a missing format from a
// format without a width.
TEST_F(CustomTables, RowReaderLoadsATableWithBeginOnly) {
    struct Case { const char* member; const char* fmt; int32_t width; int32_t wantWidth; };
    const Case cases[] = {
        {"PLAIN", nullptr, 0, 0},    /* no format: width 0 */
        {"BARE", "MMDDYY", 0, -1},   /* a format of width 0: -1 */
    };
    for (const Case& cs : cases) {
        table(cs.member, {100, 110, 130}, {}, {}, cs.fmt, cs.width);
        option((std::string(cs.member) + "=" + cs.member).c_str());
        beginStep();
        NarrowIntervalDesc d = narrow(cs.member);
        CustomIntervalManager* m = nullptr;
        ASSERT_EQ(zcintcInit(&m), 0u);
        {
            // The inner block ends the swap, and so restores the real service, before endStep
            // cleans the manager. Otherwise the clean-up would meet a pointer into an object on
            // the stack.
            ReaderSwap swap(m);
            ReaderService& f = swap.f;
            CustomIntervalDef* def = nullptr;
            ASSERT_EQ(zcustLoad(&d, &def), 0u) << cs.member;
            ASSERT_EQ(def, &f.def) << cs.member;
            EXPECT_EQ(f.seen.flags, 0) << cs.member;
            EXPECT_EQ(f.seen.rows, 3) << cs.member;
            EXPECT_EQ(f.seen.fmtLen, cs.fmt ? 6 : 0) << cs.member;
            EXPECT_EQ(f.seen.fmtName == nullptr, cs.fmt == nullptr) << cs.member;
            EXPECT_EQ(f.fmt, cs.fmt ? L"MMDDYY" : L"") << cs.member;
            EXPECT_EQ(f.seen.defaultWidth, cs.wantWidth) << cs.member;
            EXPECT_EQ(f.seen.minWidth, cs.wantWidth) << cs.member;
            EXPECT_EQ(def->count, 3) << cs.member;
            EXPECT_EQ(def->end, nullptr);
            EXPECT_EQ(def->season, nullptr);
            EXPECT_EQ(stored(f.b), "100 110 130 g g g ") << cs.member;
            // Three rows and three guards make six elements, and all of them still hold the guard
            // value.
            EXPECT_EQ(stored(f.e), "g g g g g g ") << cs.member << ": END is not bound";
            EXPECT_EQ(stored(f.s), "g g g g g g ") << cs.member << ": SEASON is not bound";

            NarrowCustomDesc c{d, nullptr};
            double idx, b, e, se;
            ASSERT_EQ(caln::findIndexC(&c, &idx, &b, &e, &se, 115), 0);
            // Row 2 ends at 129, taken from the begin of row 3 at 130.
            EXPECT_EQ(show(idx) + " " + show(b) + ".." + show(e), "2 110..129");
            ASSERT_EQ(caln::findIndexC(&c, &idx, &b, &e, &se, 500), 0);
            // With no END column the last row itself stays open, so a late date keeps index 3. A
            // table with END gives the next index instead, as in the test before this one.
            EXPECT_EQ(show(idx) + " " + show(b) + ".." + show(e), "3 130...I");
            // The definition lives in the swap object, so the reference is dropped before that
            // object goes away.
            zcintcReleaseRef(c.customDef);
        }
        endStep();
    }
}

// Both tables have to be refused before the service is asked for anything: the first lacks a BEGIN
// column, although it has END, and the second has the columns but no rows.
TEST_F(CustomTables, RowReaderLoadRefusesATableWithoutBeginOrRows) {
    table("NOSTART", {100, 200}, {109, 209}, {}, nullptr, 0, "START");
    table("NOROWS", {}, {}, {});
    option("NOSTART=NOSTART NOROWS=NOROWS");
    beginStep();
    NarrowIntervalDesc nostart{}, norows{};
    // The descriptors are filled by hand, so that zcustLoad is the first call to look at these
    // tables and its own status can be checked.
    for (auto* p : {&nostart, &norows}) {
        p->code = ZINT_CUSTOM;
        p->kind = 'd';
        p->multiplier = 1;
    }
    std::memcpy(nostart.name, "NOSTART", 7);
    nostart.nameLen = 7;
    std::memcpy(norows.name, "NOROWS", 6);
    norows.nameLen = 6;
    CustomIntervalManager* m = nullptr;
    ASSERT_EQ(zcintcInit(&m), 0u);
    ReaderSwap swap(m);
    struct Case { NarrowIntervalDesc* d; QovStatus want; const char* code; };
    const Case cases[] = {
        {&nostart, static_cast<QovStatus>(XO_S_NOCOLUMN), "0x80003819"},
        {&norows, ZCUST_S_EMPTY, "0x8000080B"},
    };
    for (const Case& c : cases) {
        std::string name(c.d->name, static_cast<size_t>(c.d->nameLen));
        // Remembers the length of the log, so that the search below sees only lines written by
        // this call and not those of the previous case.
        const size_t before = qovs::current()->lines.size();
        // Any pointer that is not null will do here; it is never followed. It makes the later
        // check show that a failed load clears the output.
        CustomIntervalDef* def = reinterpret_cast<CustomIntervalDef*>(&swap);
        EXPECT_EQ(zcustLoad(c.d, &def), c.want) << name;
        EXPECT_EQ(def, nullptr) << name;
        EXPECT_EQ(swap.f.loads, 0) << name << ": the service is not asked to load";
        const auto& lines = qovs::current()->lines;
        bool logged = false;
        for (size_t i = before; i < lines.size(); ++i)
            logged = logged || lines[i].text.find(c.code) != std::string::npos;
        EXPECT_TRUE(logged) << name << ": the failure is written to the log";
        /* The table was closed: it can be replaced. */
        table(name.c_str(), {1});
    }
}

// Follows one manager through its life: refused without a step, made on first use, found again on
// the second, removed with its resource, made anew, and finally cleaned by the end of the step.
TEST_F(CustomTables, ManagerIsMadeOncePerTaskAndCleanedWithItsResource) {
    CustomIntervalManager* m = nullptr;
    EXPECT_EQ(zcintcInit(&m), QOVS_S_NOSTEP) << "no host task, no manager";
    EXPECT_EQ(m, nullptr);
    table("T1", {100, 200});
    option("(A=WORK.T1)");
    beginStep();
    // Beginning a step makes no manager by itself; the first zcintcInit does.
    EXPECT_FALSE(hasManager());
    ASSERT_EQ(zcintcInit(&m), 0u);
    ASSERT_NE(m, nullptr);
    CustomIntervalManager* again = nullptr;
    ASSERT_EQ(zcintcInit(&again), 0u);
    EXPECT_EQ(again, m) << "found again by its resource name";
    // A second manager would have added a second resource.
    EXPECT_EQ(task.resources.size(), 1u);
    EXPECT_EQ(published(), m->service);
    // The name is matched without regard to case, and a multiplier and shift behind it do not
    // disturb the match. B has no pair in the option and gives 0.
    EXPECT_EQ(getcustomname("a", 1), 65);
    EXPECT_EQ(getcustomname("A12.3", 5), 65);
    EXPECT_EQ(getcustomname("B", 1), 0);

    void* res = nullptr;
    ASSERT_EQ(xytngl(xytcur(), "_ZQOVECINTC_", 12, 1, &res, nullptr), 0u);
    // Deleting the resource runs the same clean-up as the end of the step would, but leaves the
    // step open, so the next zcintcInit can make a new manager within it.
    ASSERT_EQ(wtrsdel(res), 0u) << "deleting the resource runs CleanMGR";
    EXPECT_FALSE(hasManager());
    EXPECT_EQ(published(), nullptr);
    EXPECT_TRUE(task.taskMemory.empty()) << "the manager's memory is given back";

    ASSERT_EQ(zcintcInit(&m), 0u) << "a later use makes a new manager";
    EXPECT_TRUE(hasManager());
    EXPECT_NE(published(), nullptr);
    endStep();
    EXPECT_EQ(published(), nullptr) << "the end of the task cleans the manager";
}

TEST_F(CustomTables, IntervalDsPairsAreReadAndBadPairsRefused) {
    struct Case { const char* text; const char* pairs; };
    // Each pair reads name, libref and member, separated by bars. "B=Z" has no libref, and a word
    // without "=" ends the reading, so the "c" of the second text adds nothing. "N=LIB." and the
    // member of 33 characters still give an entry, but with an empty member.
    const Case cases[] = {
        {"(A=X.Y,B=Z)", "A|X|Y B||Z "},
        {"  a = x.y  b=z c", "A|X|Y B||Z "},
        {"(ONLYNAME)", ""},
        {"", ""},
        {"N=LIB.", "N|LIB| "},
        {"N=L.M23456789012345678901234567890123", "N|L| "},
    };
    for (const Case& c : cases) {
        std::string got;
        // The parser keeps its place in this pointer. Null means start at the beginning, and it is
        // null again once the text is used up, which the check after the loop confirms.
        const char* cur = nullptr;
        IntervalDsEntry e;
        // Stops the loop after ten entries in case the position does not advance, so that an error
        // shows as a wrong text and not as an endless test.
        int guard = 0;
        while (parseIntervalDS(c.text, static_cast<int64_t>(std::strlen(c.text)), &e, &cur) == 0 &&
               ++guard < 10)
            got += std::string(e.name, e.nameLen) + "|" + std::string(e.libref, e.librefLen) + "|" +
                   std::string(e.member, e.memberLen) + " ";
        EXPECT_EQ(got, c.pairs) << c.text;
        EXPECT_EQ(cur, nullptr) << c.text;
    }

    table("T1", {100, 200});
    struct Refusal { const char* option; QovStatus want; };
    // A single bad pair refuses the whole option, even next to a good one. Besides the empty
    // member, the cases try a libref of 10 characters and a member of 35.
    const Refusal refusals[] = {
        {"(A=WORK.T1)", 0},
        {"(A=WORK.T1 B=LIB.)", ZCUST_S_REFUSED},
        {"(A=LONGLIBREF.T1)", ZCUST_S_REFUSED},
        {"(A=WORK.T1234567890123456789012345678901234)", ZCUST_S_REFUSED},
    };
    beginStep();
    for (const Refusal& r : refusals) {
        option(r.option);
        CustomIntervalManager* m = nullptr;
        EXPECT_EQ(zcintcInit(&m), r.want) << r.option;
        EXPECT_EQ(hasManager(), r.want == 0) << r.option << ": a refused set-up leaves no resource";
        // The accepted manager has to be removed, because zcintcInit would otherwise find it again
        // and never look at the next option text.
        if (r.want == 0) {
            void* res = nullptr;
            ASSERT_EQ(xytngl(xytcur(), "_ZQOVECINTC_", 12, 1, &res, nullptr), 0u);
            wtrsdel(res);
        }
    }
    // Checked after both kinds of outcome: neither the refused set-ups nor the deleted manager may
    // leave memory with the task.
    EXPECT_TRUE(task.taskMemory.empty());
}

TEST_F(CustomTables, ParsingAndFormatOfANarrowCustomInterval) {
    // BEGIN has no format here, so the values have to tell the kind. The second is 259200, and the
    // interval is taken as one of datetimes; the much smaller day numbers of CALMON, also without
    // a format, are taken as dates.
    table("STAMPS", {100, 86400.0 * 3});
    table("TRADING", {100, 200}, {}, {}, "MMDDYY", 10);
    // The values 100 and 200 would pass for dates. The DATETIME format decides, and the kind is
    // 's'.
    table("NOWIDTH", {100, 200}, {}, {}, "DATETIME", 0);
    table("NOBEGIN", {});
    /* Formats without a width take the host catalogue's default and minimum widths. */
    table("MDYBARE", {100, 200}, {}, {}, "MMDDYY", 0);
    table("WDXBARE", {100, 200}, {}, {}, "WEEKDATX", 0);
    table("FOREIGNBARE", {100, 200}, {}, {}, "AFRDFDD", 0);
    // MISSING has a pair whose table does not exist, while UNKNOWN is not in the option at all.
    // The cases below expect a different status for each, -1 and 103.
    option("STAMPS=STAMPS TRADING=TRADING NOWIDTH=NOWIDTH MISSING=NOSUCH MDYBARE=MDYBARE "
           "WDXBARE=WDXBARE FOREIGNBARE=FOREIGNBARE");
    beginStep();
    // The format column is the name directly followed by the default width, a slash and the
    // minimum width. A width given in the table, as for TRADING, is used for both.
    struct Case { const char* text; int32_t status; char kind; const char* format; };
    const Case cases[] = {
        {"STAMPS", 0, 's', "DATETIME16/16"},
        {"trading2", 0, 'd', "MMDDYY10/10"},
        {"NOWIDTH", 0, 's', "DATETIME16/7"},
        {"MDYBARE", 0, 'd', "MMDDYY8/2"},
        {"wdxbare", 0, 'd', "WEEKDATX29/3"},
        {"FOREIGNBARE", 0, 'd', "AFRDFDD-1/-1"},   /* a date format the host's catalogue lacks */
        {"MISSING", -1, 0, ""},
        {"UNKNOWN", 103, 0, ""},
    };
    for (const Case& c : cases) {
        NarrowIntervalDesc d = narrow(c.text, c.status);
        // After a failed parse there is nothing in the descriptor to compare.
        if (c.status != 0) continue;
        EXPECT_EQ(d.kind, c.kind) << c.text;
        std::string name;
        int16_t w = 0, sw = 0;
        EXPECT_EQ(Narrow::fmt(&d, &name, &w, &sw), 0) << c.text;
        EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), c.format) << c.text;
    }
}

namespace {

/* Runs the identifier operation of a build over dates with the given alignment. */
struct IdRun {
    int32_t result;
    std::vector<int64_t> ids, rel;
    std::vector<int32_t> statuses;
    int32_t order, status;
    int64_t after, before;
    double first, last;
    std::vector<double> dates;
};

template <class Batch, class D, class A, class Fn>
IdRun runIds(Fn fn, const D& d, std::vector<double> dates, double ref, const A* align,
             uint64_t limit, QOVPool* pool) {
    Batch batch{};
    batch.refDate = ref;
    batch.desc = d;
    IdRun r{};
    // The dates are moved into the result first and the batch points at them there. Alignment
    // overwrites the dates in place, so the caller can read the aligned values from the result.
    r.dates = std::move(dates);
    batch.dates = r.dates.data();
    batch.count = static_cast<int64_t>(r.dates.size());
    batch.pool = pool;
    // The arrays and the first and last values start at 99, which none of the expected results
    // contain except where an output must stay unwritten.
    r.ids.assign(r.dates.size(), 99);
    r.rel.assign(r.dates.size(), 99);
    r.statuses.assign(r.dates.size(), 99);
    r.first = r.last = 99;
    r.result = fn(&batch, align, limit, r.ids.data(), r.rel.data(), &r.order, &r.status,
                  r.statuses.data(), &r.after, &r.before, &r.first, &r.last);
    return r;
}

}  // namespace

TEST_F(CustomTables, IdentifiersOfDateArraysWithStatusesAndOrderInBothBuilds) {
    // Days 120 to 129 lie in no row, and the open period after the data begins at 140.
    table("GAPS", {100, 110, 130}, {109, 119, 139});
    option("GAPS=GAPS");
    beginStep();
    NarrowIntervalDesc nd = narrow("GAPS");
    IntervalDesc wd = wide("GAPS");
    QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, L"ids", nullptr);
    ASSERT_NE(pool, nullptr);
    // Before the data, row 1, row 2 twice, the gap, after the data, and row 1 again. The
    // identifiers follow as 0, 1, 2, 2, -1, 3 + 1 = 4 and 1.
    const std::vector<double> dates = {50, 105, 115, 115, 125, 500, 105};
    // The pool is optional, and the results must be the same with and without one.
    for (QOVPool* p : {static_cast<QOVPool*>(nullptr), pool}) {
        IdRun w = runIds<IntervalIdBatch>(qovzintctid, wd, dates, 105, static_cast<int32_t*>(nullptr), 0, p);
        IdRun n = runIds<NarrowIntervalIdBatch>(zintctid, nd, dates, 105, static_cast<char*>(nullptr), 0, p);
        for (const IdRun* r : {&w, &n}) {
            EXPECT_EQ(r->result, -1) << "a date in the gap fails its lookup";
            EXPECT_EQ(r->ids, (std::vector<int64_t>{0, 1, 2, 2, -1, 4, 1}));
            EXPECT_EQ(r->statuses, (std::vector<int32_t>{1, 0, 0, 0, 10, 4, 0}));
            // The statuses 1, 10 and 4 of the single dates combine to 15.
            EXPECT_EQ(r->status, 15);
            EXPECT_EQ(r->order, 3) << "a repeat and a step down";
            // Relative identifiers are counted from the period of the reference date. 105 lies in
            // period 1, so 50 gives 0 - 1 = -1 and 500 gives 4 - 1 = 3.
            std::vector<int64_t> rel = r->rel;
            rel[4] = 0;   /* not meaningful for a date without a period */
            EXPECT_EQ(rel, (std::vector<int64_t>{-1, 0, 1, 1, 0, 3, 0})) << (p ? "pool" : "no pool");
            EXPECT_EQ(r->before, 1);
            EXPECT_EQ(r->after, -1);
            // The period of 50 lies before the data and has no beginning, hence .M. That of 500
            // begins at 140, the day after the last END.
            EXPECT_TRUE(same(r->first, skMissVal('M')));
            EXPECT_EQ(r->last, 140);
        }
    }
    /* An error limit of 2 stops at the second missing date; the rest stays as it was. */
    const double m = miss();
    // The wide build takes the alignment as a 32-bit integer and the narrow build as a character,
    // so the same letter is needed in two types.
    const int32_t wb = 'B';
    const char nb = 'B';
    IdRun w = runIds<IntervalIdBatch>(qovzintctid, wd, {105, m, m, m, 115}, 105, &wb, 2, nullptr);
    IdRun n = runIds<NarrowIntervalIdBatch>(zintctid, nd, {105, m, m, m, 115}, 105, &nb, 2, nullptr);
    for (const IdRun* r : {&w, &n}) {
        EXPECT_EQ(r->result, 128);
        EXPECT_EQ(r->dates[0], 100) << "aligned to the beginning";
        EXPECT_EQ(r->dates[4], 115) << "not reached";
        // Not the 99 set by runIds: the identifiers are given -1 before the dates are worked
        // through.
        EXPECT_EQ(r->ids[4], -1);
        EXPECT_EQ(r->before, -1);
        EXPECT_EQ(r->first, 99) << "not written after the stop";
    }
    /* A missing reference takes the first usable date, also after a missing first element. */
    IdRun ref = runIds<IntervalIdBatch>(qovzintctidL, wd, {m, 115, 135}, m, static_cast<int32_t*>(nullptr), 0, nullptr);
    EXPECT_EQ(ref.result, 128);
    // Both values in one number: 115 serves as the reference and gives 0, and 135, one row later,
    // gives 1.
    EXPECT_EQ(ref.rel[1] * 10 + ref.rel[2], 1);
    EXPECT_EQ(ref.order, 0);
    /* The L form: S leaves a date, any other letter takes the begin. */
    const char ls = 'S', lx = 'X';
    EXPECT_EQ(runIds<NarrowIntervalIdBatch>(zintctidL, nd, {115}, 115, &ls, 0, nullptr).dates[0], 115);
    EXPECT_EQ(runIds<NarrowIntervalIdBatch>(zintctidL, nd, {115}, 115, &lx, 0, nullptr).dates[0], 110);
    /* Refusals: no dates, not a custom interval. */
    EXPECT_EQ(runIds<IntervalIdBatch>(qovzintctid, wd, {}, 0, static_cast<int32_t*>(nullptr), 0, nullptr).result, 32768);
    IdRun plain = runIds<IntervalIdBatch>(qovzintctid, desc<Wide>("MONTH"), {1}, 0,
                                          static_cast<int32_t*>(nullptr), 0, nullptr);
    EXPECT_EQ(plain.result, -1);
    EXPECT_EQ(plain.order, -1);
    // Destroyed only after the last run that used it, and while the kernel that made it still
    // exists.
    pool->destroy(pool);
}

// The interval has multiplier 2, yet the search has to report single rows of the table.
TEST_F(CustomTables, RawRowOfADateIsNotGrouped) {
    table("GAPS", {100, 110, 130}, {109, 119, 139});
    option("GAPS=GAPS");
    beginStep();
    IntervalDesc d = wide("GAPS2");
    struct Case { double x; const char* want; };
    // A normal date returns its row number. In a gap the result is .H with the row before the gap
    // and the bounds of the gap itself; before the data it is .B with row 0, and after it .A with
    // row 3 + 1 = 4. A plain missing date makes all four values missing, so the last text is made
    // of dots.
    const Case cases[] = {
        {115, "2 row 2 110..119"},   {125, ".H row 2 120..129"}, {50, ".B row 0 .M..99"},
        {100, "1 row 1 100..109"},   {139, "3 row 3 130..139"},  {500, ".A row 4 140...I"},
        {skMissVal('M'), ".B row 0 .M..99"}, {skMissVal('I'), ".A row 4 140...I"},
        {miss(), ". row . ...."},
    };
    for (const Case& c : cases) {
        double row, b, e;
        double got = qovcustomFindRawIndexC(&d, &row, &b, &e, nullptr, c.x);
        EXPECT_EQ(show(got) + " row " + show(row) + " " + show(b) + ".." + show(e), c.want) << c.x;
    }
}

TEST(CustomSearch, BisectionOfOrderedRowsGivesTheScanResults) {
    std::vector<double> b, e;
    // Row i begins at 10i, and its END is part of the row. Row 0 ends at 6 and leaves 7 to 9 free,
    // whereas row 1 runs from 10 to 19 and meets row 2.
    for (int i = 0; i < 200; ++i) {
        b.push_back(i * 10.0);
        e.push_back(i * 10.0 + (i % 3 == 0 ? 6 : 9));   /* every third row leaves a gap */
    }
    for (bool withEnd : {true, false}) {
        CustomIntervalDef def{};
        def.count = static_cast<int32_t>(b.size());
        def.begin = b.data();
        def.end = withEnd ? e.data() : nullptr;
        for (int32_t m : {1, 3}) {
            std::string scan, bisect;
            // The rows are the same in both rounds. The flag only states that they are in order,
            // which is the condition for bisection to be valid.
            for (int32_t flags : {0, QOVECINTC_DEF_ORDERED}) {
                def.flags = flags;
                IntervalDesc d{};
                d.code = ZINT_CUSTOM;
                d.multiplier = m;
                d.shift = m > 1 ? 1 : 0;
                // The definition is a local, set directly and without a service, so no reference
                // is taken and none is released.
                d.customDef = &def;
                std::string& out = flags ? bisect : scan;
                // Half steps test values between whole days, such as 19.5, and the range goes past
                // the data on both sides, since the rows cover 0 to 1999.
                for (double x = -15; x <= 2015; x += 0.5) {
                    double idx, bb, ee, ss;
                    int32_t st = calw::findIndexC(&d, &idx, &bb, &ee, &ss, x);
                    out += std::to_string(st) + show(idx) + show(bb) + show(ee) + ";";
                }
            }
            EXPECT_EQ(bisect, scan) << "END " << withEnd << " multiplier " << m;
            EXPECT_NE(scan.find("-1"), std::string::npos) << "the gaps are met";
        }
    }
}

TEST(FormatCatalogue, CategoriesOfFormatNames) {
    struct Case { const char* name; int32_t type; int32_t units; };
    // Look-up is sensitive to case but ignores trailing blanks, as "datetime" and the padded
    // "DATE" show. A leading "$" does not settle the type: "$N8601B" counts as a date format,
    // "$UPCASE" does not. The units follow the type: 'd' for 8, 's' for 9 and 10, 'o' for 4, and 0
    // for the rest tried here.
    const Case cases[] = {
        {"DATETIME", 10, 's'}, {"TIME", 9, 's'}, {"MONYY", 8, 'd'}, {"BEST", 4, 'o'},
        {"HHMM", 9, 's'}, {"$UPCASE", 0, 0}, {"NOSUCHFMT", -1, 0}, {"datetime", -1, 0},
        {"DATE     ", 8, 'd'}, {"AFRDFDD", 8, 'd'}, {"SVEDFWKX", 8, 'd'}, {"SVEDFDT", 10, 's'},
        {"$N8601B", 8, 'd'}, {"Z", 4, 'o'}, {"YMDDTTM", 10, 's'}, {"", -1, 0},
    };
    for (const Case& c : cases) {
        int32_t len = static_cast<int32_t>(std::strlen(c.name));
        EXPECT_EQ(zfmttype(c.name, len), c.type) << c.name;
        EXPECT_EQ(zfmtunits(c.name, len), c.units) << c.name;
    }
    // One counter for each type from 0 to 10. The assertion in the loop stops an unknown name,
    // type -1, from being used as an index.
    int counts[11] = {};
    for (int32_t i = 0; i < fmtinfoxCount; ++i) {
        int32_t t = zfmttype(fmtinfox[i].name, -1);
        ASSERT_GE(t, 0) << fmtinfox[i].name;
        ++counts[t];
        if (i > 0) {
            // Strictly ascending in the order of strcmp, so the catalogue holds no name twice. A
            // new entry has to go in at its sorted place.
            EXPECT_LT(std::strcmp(fmtinfox[i - 1].name, fmtinfox[i].name), 0);
        }
    }
    // These are exact totals for the whole catalogue, so adding or removing a format of one of
    // these types means changing the number here.
    EXPECT_EQ(counts[4], 48);
    EXPECT_EQ(counts[8], 315);
    EXPECT_EQ(counts[9], 32);
    EXPECT_EQ(counts[10], 80);
}

TEST_F(CustomTables, LastModifiedTimeOfAFile) {
    std::string path = workDir() + "/stamp.txt";
    { std::ofstream(path) << "x"; }
    const time_t when = 946684800 + 3600;   /* 2000-01-01 01:00 UTC */
    // Sets both access and modification time. The file was closed by the block above, so no later
    // write can replace the time.
    struct utimbuf ub{when, when};
    ASSERT_EQ(utime(path.c_str(), &ub), 0);
    struct tm lt{};
    localtime_r(&when, &lt);
    // The expected value counts seconds of local time from 1 January 1960, which is 3653 days
    // before the Unix epoch. With an offset of zero this is 946688400 + 315619200 = 1262307600.
    // The offset is the one in force at that moment, not today's.
    const double want = static_cast<double>(when) + lt.tm_gmtoff + 3653.0 * 86400;
    double t = -1;
    EXPECT_EQ(zlastmt(path.c_str(), static_cast<int32_t>(path.size()), nullptr, &t), 0);
    EXPECT_EQ(t, want);
    // Reset before each call, so that a value left over from the previous one cannot satisfy the
    // check.
    t = -1;
    EXPECT_EQ(zlastmt(path.c_str(), -1, nullptr, &t), 0) << "NUL-terminated path";
    EXPECT_EQ(t, want);
    // A file that does not exist and an empty path both give status 1, and the time is set to 0
    // rather than left at -1.
    for (const std::string& p : {path + ".missing", std::string()}) {
        t = -1;
        EXPECT_EQ(zlastmt(p.c_str(), static_cast<int32_t>(p.size()), nullptr, &t), 1) << p;
        EXPECT_EQ(t, 0) << p;
    }
}
