/*
** Tests of custom intervals in the wide build, served by a fake
** custom-interval service that holds its definitions in memory.
*/
#include <cwctype>
#include <map>
#include <vector>

#include "calendar_testing.h"

using namespace caltest;

namespace {

/* One table of the fake service. */
struct Table {
    // These vectors own the storage that the raw pointers in def refer to, so after a change to
    // one of them def has to be filled in again.
    std::vector<double> begin, end, season;
    std::wstring fmt;
    int32_t fmtWidth = 0;
    CustomIntervalDef def{};
};

/* A service that knows its tables by upper-cased name and keys them by that name. */
struct FakeService {
    CustomIntervalService svc{};
    struct Object {
        CustomIntervalServiceObject obj;   /* first: the setting holds its address */
        FakeService* owner;
    } obj{};
    // A map keeps each element at a fixed address while others are added, which lets a descriptor
    // hold the address of a def and the tests compare it.
    std::map<std::wstring, Table> tables;
    int lookUps = 0;

    // The callbacks capture nothing, so each finds its state through the host or owner pointer set
    // here. Both point back into this object, which therefore must not be copied or moved.
    FakeService() {
        svc.host = this;
        // An unknown name is reported by a keyLen of 0, not by the status, which is 0 either way.
        svc.lookUp = [](CustomIntervalService* s, const QOVChar* name, int32_t len, int32_t,
                        int32_t, CustomDefRef* ref, int32_t*, int32_t*) -> QovStatus {
            FakeService* f = static_cast<FakeService*>(s->host);
            ++f->lookUps;
            std::wstring key = f->keyOf(name, len);
            ref->keyLen = f->tables.count(key) ? static_cast<int32_t>(key.size()) : 0;
            for (size_t i = 0; i < key.size() && i < 21; ++i) ref->key[i] = key[i];
            return 0;
        };
        // The key is matched exactly, with no folding or trimming, because lookUp has already
        // normalised it. A key without a table gives a null definition and still status 0.
        svc.getDefinition = [](CustomIntervalService* s, const QOVChar* key, int32_t len,
                               CustomIntervalDef** out) -> QovStatus {
            FakeService* f = static_cast<FakeService*>(s->host);
            auto it = f->tables.find(std::wstring(key, key + len));
            *out = it == f->tables.end() ? nullptr : &it->second.def;
            return 0;
        };
        // Only the case is folded here and digits stay, so a bare table name passes with 0 while
        // the same name with a multiplier gives 1.
        svc.nameCheck = [](CustomIntervalService* s, const QOVChar* name, int32_t len, void*,
                           int32_t, int32_t) -> QovStatus {
            FakeService* f = static_cast<FakeService*>(s->host);
            std::wstring n(name, name + len);
            for (auto& c : n) c = static_cast<QOVChar>(std::towupper(c));
            return f->tables.count(n) ? 0 : 1;
        };
        obj.owner = this;
        // The cast from the inner object back to Object holds only while obj is its first member.
        obj.obj.getService = [](CustomIntervalServiceObject* o, void*) {
            return &reinterpret_cast<Object*>(o)->owner->svc;
        };
    }
    /* The table name of an interval name: upper case, trailing digits and periods dropped. */
    std::wstring keyOf(const QOVChar* name, int32_t len) {
        // "my_cal2.2" loses "2", "." and "2" from its end and becomes "MY_CAL". A table whose own
        // name ends in a digit could therefore not be found by lookUp.
        std::wstring n(name, name + len);
        while (!n.empty() && (std::iswdigit(n.back()) || n.back() == L'.')) n.pop_back();
        for (auto& c : n) c = static_cast<QOVChar>(std::towupper(c));
        return n;
    }
    // Registers a table, or refills the one of that name in place. Names must be given in upper
    // case, since lookups fold to it. Where ends or seasons are given, they need one entry per
    // begin; the count is taken from the begins alone.
    void add(const std::wstring& name, std::vector<double> b, std::vector<double> e = {},
             std::vector<double> s = {}) {
        Table& t = tables[name];
        // The arrays move in before their data pointers are taken below; the other order would
        // leave def pointing at the old storage.
        t.begin = std::move(b); t.end = std::move(e); t.season = std::move(s);
        t.def.service = &svc;
        t.def.count = static_cast<int32_t>(t.begin.size());
        t.def.begin = t.begin.data();
        // Absence of a column is told by a null pointer, and data() of an empty vector need not be
        // null.
        t.def.end = t.end.empty() ? nullptr : t.end.data();
        t.def.season = t.season.empty() ? nullptr : t.season.data();
        t.def.fmtName = t.fmt.c_str();
        t.def.fmtLen = 0;
    }
};

class QovCustom : public Cal<Wide> {
protected:
    FakeService svc;
    /* A descriptor parsed from text in the context of the fake service. */
    IntervalDesc custom(const char* text, int32_t want = 0) {
        // The code and the service are set before parsing because the parser takes the service
        // from the descriptor it is given. A nonzero want lets a test state the refusal it
        // expects.
        IntervalDesc d{};
        d.code = ZINT_CUSTOM;
        d.customService = &svc.svc;
        EXPECT_EQ(Wide::parse(text, &d), want) << text;
        return d;
    }
    // Missing values are NaNs, which never compare equal with ==. Comparing the bytes also tells
    // one special missing value from another, such as M from I.
    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

}  // namespace

TEST_F(QovCustom, NamesAreRecognisedOnlyThroughAService) {
    svc.add(L"MY_CAL", {100, 110, 130}, {109, 119, 139});
    IntervalDesc fresh{};
    EXPECT_EQ(Wide::parse("MY_CAL2.2", &fresh), 103) << "a zeroed descriptor knows no service";
    IntervalDesc d = custom("MY_CAL2.2");
    EXPECT_EQ(d.code, 65);
    EXPECT_EQ(d.multiplier, 2);
    // The shift is written from 1 but stored from 0, so the ".2" of the name becomes 1.
    EXPECT_EQ(d.shift, 1);
    EXPECT_EQ(d.kind, 'd') << "DATE from boundaries below 86400";
    EXPECT_EQ(d.customDef, &svc.tables[L"MY_CAL"].def);
    EXPECT_EQ(d.customService, &svc.svc);
    custom("OTHER", 103);
    // Status 2 means that the name was recognised but its shift 4 exceeds the multiplier 3; an
    // unknown name gives 103 instead.
    custom("MY_CAL3.4", 2);   /* the shift limit of a custom interval is 1 per multiplier */
    /* A re-parse keeps the service, so further names of it are recognised. */
    EXPECT_EQ(Wide::parse("my_cal", &d), 0);
    EXPECT_EQ(d.multiplier, 1);
    EXPECT_EQ(qovgetcustomname(nullptr, L"MY_CAL", 6, nullptr, 0, 0), 0);
    EXPECT_EQ(qovgetcustomname(&svc.svc, L"MY_CAL", 6, nullptr, 0, 0), 65);
}

TEST_F(QovCustom, ServiceFromTheKernelSetting) {
    svc.add(L"MY_CAL", {100, 110, 130});
    IntervalDesc d{};
    // The descriptor is filled in by hand with no customService, so the load depends on the kernel
    // setting.
    d.code = ZINT_CUSTOM;
    d.multiplier = 1;
    d.nameLen = 6;
    std::wcsncpy(d.name, L"MY_CAL", 22);
    CustomIntervalDef* def = nullptr;
    EXPECT_EQ(qovzcustLoad(&d, &def), ZCUST_S_NOSERVICE);
    EXPECT_EQ(def, nullptr);
    CustomIntervalServiceObject* obj = &svc.obj.obj;
    // The value stored is the pointer itself, hence the address and size of obj; 11 is the length
    // of the setting's name.
    ASSERT_EQ(k.h->qovNameValueSet(k.h, L"_QOVECINTC_", 11, QOV_NV_SET, QOV_NV_OBJECT, &obj,
                                   sizeof obj, nullptr, nullptr), 0u);
    EXPECT_EQ(qovzcustLoad(&d, &def), 0u);
    EXPECT_EQ(def, &svc.tables[L"MY_CAL"].def);
    /* A name without a table: status 0 and no definition. */
    std::wcsncpy(d.name, L"NOPE", 22);
    d.nameLen = 4;
    EXPECT_EQ(qovzcustLoad(&d, &def), 0u);
    EXPECT_EQ(def, nullptr);
}

TEST_F(QovCustom, PeriodsOfATableWithEndAndAGap) {
    // The rows cover 100 to 109, 110 to 119 and 130 to 139, so 120 to 129 belongs to no row.
    svc.add(L"GAPS", {100, 110, 130}, {109, 119, 139}, {1, 2, 3});
    IntervalDesc d = custom("GAPS");
    double idx, b, e, s;
    ASSERT_EQ(calw::findIndexC(&d, &idx, &b, &e, &s, 115), 0);
    // Index and begin are checked as one number: row 2 beginning at 110 gives 2 * 1000 + 110.
    EXPECT_EQ(idx * 1000 + b, 2110);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(calw::findIndexC(&d, &idx, &b, &e, &s, 125), -1) << "a date in the gap";
    // Dates before the table fall into period 0, which has no known begin and ends at 99, one
    // before the first BEGIN.
    ASSERT_EQ(calw::findIndexC(&d, &idx, &b, &e, &s, 50), 0);
    EXPECT_EQ(idx, 0);
    EXPECT_TRUE(same(b, skMissVal('M')));
    EXPECT_EQ(e, 99);
    // Dates after the table fall into period 4, one past the last row. It begins at 140, one after
    // the last END, and stays open.
    ASSERT_EQ(calw::findIndexC(&d, &idx, &b, &e, &s, 500), 0);
    EXPECT_EQ(idx * 1000 + b, 4140);
    EXPECT_TRUE(same(e, skMissVal('I')));

    struct NxCase { double n; double want; };
    // Counting starts from row 2, which holds 115. Thus n = 2 reaches the open period 4 at 140 and
    // n = -2 reaches period 0 with begin M; one step further either way is plain missing.
    const NxCase cases[] = {{0, 110}, {1, 130}, {2, 140}, {3, miss()}, {-1, 100},
                            {-2, skMissVal('M')}, {-3, miss()}};
    for (const NxCase& c : cases) {
        double got = qovcustomINTNX(&d, 115, c.n);
        EXPECT_TRUE(same(got, c.want)) << "n=" << c.n << " got " << got;
    }
    EXPECT_TRUE(same(qovcustomINTNXE(&d, 115, 2), skMissVal('I')));
    EXPECT_TRUE(isMiss(qovcustomINTNX(&d, skMissVal('I'), 1)));
    EXPECT_EQ(qovcustomINTNX(&d, skMissVal('I'), -1), 130);
    // F stands for the first row, so one step leads to row 2.
    EXPECT_EQ(qovcustomINTNX(&d, skMissVal('F'), 1), 110);
    EXPECT_EQ(qovcustomINTINDEX(&d, 105, 1), 2);
    // The difference of row numbers 3 and 1; the gap between them adds nothing. A date inside the
    // gap, at either end, makes the count missing.
    EXPECT_EQ(qovcustomINTCK(&d, 105, 135), 2);
    EXPECT_TRUE(isMiss(qovcustomINTCK(&d, 105, 125)));
    EXPECT_TRUE(isMiss(qovcustomINTCK(&d, 125, 105)));
    EXPECT_EQ(qovcustomINTSEAS(&d), 3);
    double nb, ne, ns;
    ASSERT_EQ(calw::customINTNXBES(&d, &nb, &ne, &ns, 135), 0);
    // The date 135 lies in row 3, and the bounds expected are those of row 2, 110 and 119.
    EXPECT_EQ(nb * 1000 + ne, 110119);
}

TEST_F(QovCustom, PeriodsOfATableWithoutEnd) {
    svc.add(L"OPEN", {100, 110, 130});
    IntervalDesc d = custom("OPEN");
    double idx, b, e, s;
    ASSERT_EQ(calw::findIndexC(&d, &idx, &b, &e, &s, 120), 0);
    // Without END a row runs to the day before the next BEGIN, so row 2 ends at 129 and no gap can
    // arise.
    EXPECT_EQ(idx * 1000 + e, 2129);
    ASSERT_EQ(calw::findIndexC(&d, &idx, &b, &e, &s, 130), 0);
    EXPECT_EQ(idx * 1000 + b, 3130);
    EXPECT_TRUE(same(e, skMissVal('I')));
    EXPECT_TRUE(same(qovcustomINTNXE(&d, 131, 0), skMissVal('I')));
    EXPECT_TRUE(isMiss(qovcustomINTSEAS(&d)));

    svc.add(L"ONE", {100});
    IntervalDesc one = custom("ONE");
    EXPECT_EQ(calw::findIndexC(&one, &idx, &b, &e, &s, 100), -1) << "one row: no date search";
    // Reading the single row by its number still works, and as the last row it is open.
    ASSERT_EQ(calw::getIndexC(&one, &b, &e, &s, 1), 0);
    EXPECT_EQ(b, 100);
    EXPECT_TRUE(same(e, skMissVal('I')));
}

TEST_F(QovCustom, MultiplierTwoShiftTwoOverSixRows) {
    svc.add(L"SIX", {10, 20, 30, 40, 50, 60});
    IntervalDesc d = custom("SIX2.2");
    ASSERT_EQ(d.shift, 1);
    struct Case { double k; double begin; double end; };
    // Periods of two rows start at the second row. Period 0 keeps only row 1 and so has no known
    // begin, periods 1 and 2 hold rows 2 to 3 and 4 to 5, and period 3 holds row 6 alone and stays
    // open.
    const Case cases[] = {{0, skMissVal('M'), 19}, {1, 20, 39}, {2, 40, 59},
                          {3, 60, skMissVal('I')}};
    for (const Case& c : cases) {
        double b, e, s;
        ASSERT_EQ(calw::getIndexC(&d, &b, &e, &s, c.k), 0) << c.k;
        EXPECT_TRUE(same(b, c.begin)) << c.k;
        EXPECT_TRUE(same(e, c.end)) << c.k;
        EXPECT_TRUE(isMiss(s)) << "no season for periods of several rows";
    }
    double b, e, s;
    EXPECT_EQ(calw::getIndexC(&d, &b, &e, &s, 4), -1) << "nothing after the open period";
    double idx;
    ASSERT_EQ(calw::findIndexC(&d, &idx, &b, &e, &s, 45), 0);
    // Rows 4 and 5 span 40 to 59, so 45 is in period 2: 2 * 100 + 40.
    EXPECT_EQ(idx * 100 + b, 240);
}

TEST_F(QovCustom, FormatOfACustomInterval) {
    svc.add(L"TRADING", {100, 200});
    // One boundary is 259200, above 86400, which makes the values count as datetimes.
    svc.add(L"STAMPS", {100, 86400.0 * 3});
    IntervalDesc days = custom("TRADING");
    std::string name;
    int16_t w = 0, sw = 0;
    EXPECT_EQ(Wide::fmt(&days, &name, &w, &sw), 0);
    EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), "DATE9/7");
    IntervalDesc stamps = custom("STAMPS");
    EXPECT_EQ(stamps.kind, 's');
    Wide::fmt(&stamps, &name, &w, &sw);
    EXPECT_EQ(name + std::to_string(w), "DATETIME16");
    Table& t = svc.tables[L"TRADING"];
    t.fmt = L"MMDDYY";
    // Assigning to fmt may move its characters, so the pointer is taken again.
    t.def.fmtName = t.fmt.c_str();
    t.def.fmtLen = 6;
    t.def.fmtWidth = 10;
    // Parsing copies the table's format into the descriptor, so the new format is checked on a
    // fresh one.
    IntervalDesc withFmt = custom("TRADING");
    EXPECT_EQ(withFmt.customFmtLen, 6);
    // The name is padded with blanks; customFmtLen gives its real length.
    EXPECT_EQ(std::wstring(withFmt.customFmtName, 9), L"MMDDYY   ");
    EXPECT_EQ(withFmt.customFmtWidth, 10);
    Wide::fmt(&withFmt, &name, &w, &sw);
    EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), "MMDDYY10/10");
}

/*
** Rows read by number or .L, the table's first and last boundaries with
** their rows and kinds (a BEGIN or an END), and the format asked of the
** interval itself: the boundaries of a table without END are BEGINs, its
** last row open.
*/
TEST_F(QovCustom, RowsBoundariesAndTheFormatOfATable) {
    svc.add(L"GAPS", {100, 110, 130}, {109, 119, 139}, {1, 2, 3});
    svc.add(L"OPEN", {100, 110, 130});
    IntervalDesc gaps = custom("GAPS"), open = custom("OPEN");
    // Row numbers are truncated, so 2.7 reads row 2, and L reads the last row. Numbers outside 1
    // to 3 and a plain missing value are refused.
    struct Row {
        IntervalDesc* d;
        double k;
        int32_t status;
        double begin, end, season;
    } rows[] = {
        {&gaps, 2, 0, 110, 119, 2},
        {&gaps, 2.7, 0, 110, 119, 2},
        {&gaps, skMissVal('L'), 0, 130, 139, 3},
        {&gaps, 4, -1, miss(), miss(), miss()},
        {&gaps, 0, -1, miss(), miss(), miss()},
        {&gaps, miss(), -1, miss(), miss(), miss()},
        {&open, 2, 0, 110, 129, miss()},
        {&open, 3, 0, 130, skMissVal('I'), miss()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "row " << r.k);
        // Starting from 1 shows that a refused read still overwrites all three outputs with
        // missing.
        double b = 1, e = 1, s = 1;
        EXPECT_EQ(qovcustomGetObsC(r.d, &b, &e, &s, nullptr, r.k), r.status);
        EXPECT_TRUE(same(b, r.begin)) << b;
        EXPECT_TRUE(same(e, r.end)) << e;
        EXPECT_TRUE(same(s, r.season)) << s;
    }
    // A which of 0 asks for both boundaries, -1 for the first and 1 for the last. The side not
    // asked for comes back as missing, row -1 and a blank kind.
    struct Bounds {
        IntervalDesc* d;
        int32_t which;
        double first, firstRow;
        int32_t firstKind;
        double last, lastRow;
        int32_t lastKind;
    } bounds[] = {
        {&gaps, 0, 100, 1, 'B', 139, 3, 'E'},
        {&gaps, -1, 100, 1, 'B', miss(), -1, ' '},
        {&gaps, 1, miss(), -1, ' ', 139, 3, 'E'},
        {&open, 0, 100, 1, 'B', 130, 3, 'B'},
    };
    for (const Bounds& c : bounds) {
        SCOPED_TRACE(c.which);
        double f = 0, fr = 0, l = 0, lr = 0;
        int32_t fk = 0, lk = 0;
        ASSERT_EQ(qovcustomRangeD(c.d, c.which, &f, &fr, &fk, &l, &lr, &lk, nullptr), 0);
        EXPECT_TRUE(same(f, c.first));
        EXPECT_EQ(fr, c.firstRow);
        EXPECT_EQ(fk, c.firstKind);
        EXPECT_TRUE(same(l, c.last));
        EXPECT_EQ(lr, c.lastRow);
        EXPECT_EQ(lk, c.lastKind);
        double f2 = 0, l2 = 0;
        ASSERT_EQ(qovcustomRange(c.d, c.which, &f2, &l2, nullptr), 0);
        EXPECT_TRUE(same(f2, c.first));
        EXPECT_TRUE(same(l2, c.last));
    }
    EXPECT_EQ(qovcustomRangeD(&gaps, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
        << "every output may be left out";
    double f = 0, l = 0;
    // A null descriptor fails with -1, yet the output is still set to missing.
    EXPECT_EQ(qovcustomRange(nullptr, 0, &f, &l, nullptr), -1);
    EXPECT_TRUE(isMiss(f));
    QOVChar name[32] = {};
    int16_t len = 0, width = 0, minWidth = 0;
    ASSERT_EQ(qovcustomINTFMT(&open, name, &len, &width, &minWidth), 0);
    EXPECT_EQ(std::wstring(name, name + len), L"DATE");
    // Width 9 and minimum width 7 give 9 * 100 + 7.
    EXPECT_EQ(width * 100 + minWidth, 907);
}

TEST_F(QovCustom, AdvancedAndCountedLikeTheStandardInterval) {
    /* A table of calendar months from 2019 to 2023. */
    std::vector<double> begins;
    // The table extends a year beyond the tested dates on both sides, so steps of up to 8 months
    // stay inside it and never meet its open ends.
    for (int y = 2019; y <= 2023; ++y)
        for (unsigned m = 1; m <= 12; ++m) begins.push_back(day(y, m, 1));
    svc.add(L"CALMON", begins);
    IntervalDesc cm = custom("CALMON");
    // Row 1 is a January, so periods of three rows from the second row begin in February, May,
    // August and November, as MONTH3.2 does.
    IntervalDesc cq = custom("CALMON3.2");
    IntervalDesc month = desc("MONTH");
    IntervalDesc qtr = desc("MONTH3.2");
    const double from = day(2020, 1, 1), to = day(2022, 12, 31);
    // Steps of 7 days, not whole months, let the dates fall on varying days of the month.
    for (double x = from; x <= to; x += 7) {
        for (int n = -8; n <= 8; ++n) {
            for (char a : {'B', 'E', 'M'}) {
                ASSERT_EQ(Wide::nx3(&cm, a, nullptr, x, n), Wide::nx3(&month, a, nullptr, x, n))
                    << a << " " << x << " " << n;
            }
            // Integer division turns -8 to 8 into -2 to 2 quarters, within the table's margin.
            ASSERT_EQ(Wide::nx3(&cq, 'B', nullptr, x, n / 4),
                      Wide::nx3(&qtr, 'B', nullptr, x, n / 4)) << x << " " << n;
        }
        ASSERT_EQ(Wide::ck2(&cm, from, x), Wide::ck2(&month, from, x)) << x;
        ASSERT_EQ(Wide::ck2(&cq, x, to), Wide::ck2(&qtr, x, to)) << x;
    }
    EXPECT_EQ(Wide::nx3(&cm, 'S', nullptr, day(2020, 1, 20), 1), day(2020, 2, 1))
        << "the same position of a custom interval is its beginning";
}
