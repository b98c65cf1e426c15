/*
** Tests of record-level access to host tables: the open, bind, read,
** point, rewrite, delete, append and reopen sequences of the table
** handle's users, bit patterns of numbers, names and libraries.
*/
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qov/sup.h"
#include "tables_test_util.h"

using namespace tabt;

namespace {

// Five rows of key, number and text, in file order. Keys A and B occur twice, so the expected
// strings elsewhere, built as key:number (A:1,B:2,A:3,...), show the order of the rows as well as
// their presence. Several tests share these rows; changing one changes their expected strings and
// counts.
const std::vector<Row> kRows = {
    {"A", 1, "alpha"}, {"B", 2, "beta"}, {"A", 3, "again"}, {"C", 4, "gamma"}, {"B", 5, "bis"},
};

// Asks the running session where WORK is, so it needs qovh_tables_start to have succeeded before.
// The checks are EXPECT and not ASSERT because a fatal assertion can't stand in a function that
// returns a value.
std::string workDir() {
    XoLibInfo info{};
    std::memcpy(info.libref, "WORK    ", 8);
    EXPECT_EQ(xhlinf2(&info), XO_OK);
    // The path comes with a length, so the string is built from both and no terminating NUL is
    // relied on.
    return std::string(info.path, (size_t)info.pathLen);
}

using Tables = Fixture;

// Follows one member from writing through the information calls. The member is written as
// Positions, read as POSITIONS and opened as positions, which shows that case doesn't matter in
// finding it.
TEST_F(Tables, OutputThenReadGivesRowsColumnsAndInformation) {
    writeRows("WORK", "Positions", kRows);
    // The empty libref stands for WORK, where the rows were just written.
    EXPECT_EQ(keysOf(readMember("", "POSITIONS")), "A:1,B:2,A:3,C:4,B:5");
    XoTable* t = nullptr;
    XoOpenBlock b = block("work", "positions", 0x1000001);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoTableInfo info;
    ASSERT_EQ(xoinfo(t, XO_INFO_TABLE, &info), XO_OK);
    EXPECT_EQ(info.nobs, 5);
    EXPECT_EQ(info.ndeleted, 0);
    // 8 bytes of key, 8 of number and 12 of text make 28. The same layout puts NAME, the third
    // column, at offset 16 below.
    EXPECT_EQ(info.recordLength, 28);
    EXPECT_EQ(std::string(info.memtype, 8), "DATA    ");
    int32_t n = 0;
    ASSERT_EQ(xvallvr(t, &n), XO_OK);
    EXPECT_EQ(n, 3);
    XoVarDesc d;
    ASSERT_EQ(xvname(t, 3, &d), XO_OK);
    // The texts in the description point into the open table's layout, so they are compared before
    // xoclose.
    EXPECT_EQ(std::string(d.name), "NAME");
    EXPECT_EQ(d.type, XO_CHAR);
    EXPECT_EQ(d.length, 12);
    EXPECT_EQ(d.offset, 16);
    EXPECT_EQ(std::string(d.label), "Display name");
    ASSERT_EQ(xvname(t, 2, &d), XO_OK);
    // Name and width of a format are separate fields: the name is F alone and the 8 is in
    // formatWidth.
    EXPECT_EQ(std::string(d.format), "F");
    EXPECT_EQ(d.formatWidth, 8);
    EXPECT_EQ(xvname(t, 4, &d), XO_S_NOCOLUMN);
    int32_t v = 0;
    // A negative length makes xvfind measure the name with strlen.
    EXPECT_EQ(xvfind(t, "nope", -1, &v, 0), XO_S_NOCOLUMN);
    char mem[34];
    ASSERT_EQ(xoinfo(t, XO_INFO_MEMBER, mem), XO_OK);
    int16_t ml;
    // The member name comes as a 2-byte length followed by its characters. The length is copied
    // out with memcpy because a char array needn't be aligned for an int16_t.
    std::memcpy(&ml, mem, 2);
    // This is the name as this open gave it, in lower case, while t->name just below holds the
    // upper-case form.
    EXPECT_EQ(std::string(mem + 2, (size_t)ml), "positions");
    EXPECT_STREQ(t->name, "WORK.POSITIONS");
    ASSERT_NE(t->dbi, nullptr);
    EXPECT_NE(t->dbi->pool, nullptr);
    EXPECT_EQ(t->dbi->lib->options->portableCount, XO_LIBNAME_OPTIONS);
    EXPECT_EQ(t->dbi->dsOpen->options->portableCount, XO_DATASET_OPTIONS);
    ASSERT_EQ(xomsg(t), XO_OK);
    EXPECT_EQ(xoclose(t, 0), XO_OK);
    struct stat st;
    // The file name on disk is in lower case although the member was written as Positions.
    ASSERT_EQ(stat((workDir() + "/positions.yxu7bdat").c_str(), &st), 0);
}

// Sends numbers through both directions of the variable lists and checks them bit for bit, since
// NaN payloads and the sign of zero would be lost by any arithmetic or conversion on the way. The
// text column checks the padding to a wider target.
TEST_F(Tables, NumbersKeepEveryBitPatternAndTextsArePadded) {
    const uint64_t patterns[] = {0xFFFFFE0000000000ull, 0xFFFFFD0000000000ull, 0xFFFFE50000000000ull,
                                 0x7FF8000000000001ull, 0x8000000000000000ull, 0x3FF0000000000000ull,
                                 0x7FF0000000000000ull, 0x0000000000000001ull};
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "bits", XO_MODE_OUTPUT);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    double x;
    char c[5];
    XoVarList* l = nullptr;
    ASSERT_EQ(xvputi(t, 2, 33, &l), XO_OK);
    XoVarDesc d;
    xvnamei(&d); d.name = "X"; d.type = XO_NUMERIC;
    // With offset 0 and a null base in xyvput, the address given here is the whole address: 0 + 0
    // + &x. The list keeps the address and not the value, so x and c must outlive its use. The
    // length left 0 by xvnamei is taken as 8 for a number.
    ASSERT_EQ(xvputd(l, &d, 0, &x, 0, 0, 0), XO_OK);
    xvnamei(&d); d.name = "C"; d.type = XO_CHAR; d.length = 5;
    ASSERT_EQ(xvputd(l, &d, 0, c, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvpute(l), XO_OK);
    for (uint64_t p : patterns) {
        std::memcpy(&x, &p, 8);
        std::memcpy(c, "ab   ", 5);
        // Reads x and c as they are now and puts them into the host record; the write below then
        // stores that record. Without this call the write would store the former contents.
        ASSERT_EQ(xyvput(l, nullptr), XO_OK);
        XoRow row{};
        row.table = t;
        ASSERT_EQ(t->write(&row), XO_OK);
    }
    ASSERT_EQ(xoclose(t, 0), XO_OK);

    b = block("WORK", "bits", 1);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    struct { double x; char c[8]; } out;
    XoVarList* g = nullptr;
    ASSERT_EQ(xvgeti(t, 2, &g), XO_OK);
    ASSERT_EQ(xvgetd(g, 1, 0, &out.x, 8, 8, 0, 0), XO_OK);
    ASSERT_EQ(xvgetd(g, 2, 0, out.c, 8, 8, 0, 0), XO_OK);   /* wider target: blank-padded */
    ASSERT_EQ(xvgete(g), XO_OK);
    for (uint64_t p : patterns) {
        ASSERT_EQ(xybyget(t), XO_OK);
        // Fills the target with another character first, so that the blanks found afterwards must
        // come from xyvget. The column is 5 wide and the target 8: copyBound copies 5 bytes and
        // sets the last 3 to blanks.
        std::memset(out.c, 'z', 8);
        ASSERT_EQ(xyvget(g, nullptr), XO_OK);
        uint64_t got;
        std::memcpy(&got, &out.x, 8);
        // Compared as integers, because a NaN is unequal to itself as a double and -0 equals +0.
        EXPECT_EQ(got, p) << std::hex << p;
        EXPECT_EQ(std::string(out.c, 8), "ab      ");
    }
    EXPECT_EQ(xybyget(t), XO_S_EOF);
    EXPECT_EQ(xoclose(t, 0), XO_OK);
}

// Observation numbers belong to slots: a deletion leaves its slot in place and an append takes a
// new one at the end. Of five records, 2 and 5 are deleted, 4 is changed and one is appended as 6,
// which leaves 4 live records in 6 slots.
TEST_F(Tables, UpdateRewritesDeletesAndAppendsWithStableNumbers) {
    writeRows("WORK", "upd", kRows);
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "upd", 0x11000008);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    int64_t seen = 0;
    for (;;) {
        XoRow row{};
        row.table = t;
        row.op = XO_OP_NEXT;
        XoStatus st = t->read(&row);
        if (st == XO_S_EOF) break;
        ASSERT_EQ(st, XO_OK);
        // The number is expected to go up by one on each read, also right after record 2 was
        // deleted during the loop.
        EXPECT_EQ(row.obs, ++seen);
        if (row.obs == 2) { ASSERT_EQ(xodel(t), XO_OK); }
        if (row.obs == 4) {
            double v = 40;
            // The number starts at byte 8, after the 8-byte key. The host record is changed in
            // place and xoupd then stores it over the current slot.
            std::memcpy(t->record + 8, &v, 8);
            ASSERT_EQ(xoupd(t), XO_OK);
        }
    }
    EXPECT_EQ(xodel(t), XO_OK);                 /* the last record read: obs 5 */
    EXPECT_EQ(xodel(t), XO_S_NOCURRENT);        /* already deleted */
    // The write stores the host record as it stands, so its 28 bytes are filled by hand here: key
    // at 0, number at 8, text at 16.
    std::memcpy(t->record, "D       ", 8);
    double six = 6;
    std::memcpy(t->record + 8, &six, 8);
    std::memcpy(t->record + 16, "new         ", 12);
    XoRow w{};
    w.table = t;
    ASSERT_EQ(t->write(&w), XO_OK);
    // The append gets 6, not the number of a deleted record.
    EXPECT_EQ(w.obs, 6);
    ASSERT_EQ(xoclose(t, 0), XO_OK);

    EXPECT_EQ(keysOf(readMember("WORK", "upd")), "A:1,A:3,C:40,D:6");
    b = block("WORK", "upd", 1);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoTableInfo info;
    ASSERT_EQ(xoinfo(t, XO_INFO_TABLE, &info), XO_OK);
    EXPECT_EQ(info.nobs, 4);
    EXPECT_EQ(info.ndeleted, 2);
    int64_t slots = 0;
    ASSERT_EQ(xoinfo(t, XO_INFO_SLOTS, &slots), XO_OK);
    EXPECT_EQ(slots, 6);
    struct Case { int64_t obs; XoStatus st; const char* key; };
    // Reads by number tell two failures apart: a deleted record within the slots (2 and 5) gives
    // XO_S_NOCURRENT, while a number outside 1 to 6 (0 and 7) gives XO_S_BADARG.
    const Case cases[] = {{1, XO_OK, "A"}, {2, XO_S_NOCURRENT, ""}, {4, XO_OK, "C"}, {5, XO_S_NOCURRENT, ""},
                          {6, XO_OK, "D"}, {7, XO_S_BADARG, ""}, {0, XO_S_BADARG, ""}};
    for (const Case& c : cases) {
        XoRow row{};
        row.table = t;
        row.op = XO_OP_NUMBER;
        row.obs = c.obs;
        EXPECT_EQ(xopnt(t, &row), c.st) << "obs " << c.obs;
        if (c.st == XO_OK) { EXPECT_EQ(std::string((char*)t->record, 1), c.key) << "obs " << c.obs; }
    }
    XoRow last{};
    last.table = t;
    last.op = XO_OP_LAST;
    ASSERT_EQ(xopnt(t, &last), XO_OK);
    EXPECT_EQ(last.obs, 6);
    // The position is at the last record here, so the rewind is what makes the next read return A,
    // the first one.
    ASSERT_EQ(xbyrwnd(t, 66), XO_OK);
    ASSERT_EQ(xybyget(t), XO_OK);
    EXPECT_EQ(std::string((char*)t->record, 1), "A");
    EXPECT_EQ(xodel(t), XO_S_MODE);             /* read open */
    EXPECT_EQ(xoclose(t, 0), XO_OK);
}

// Checks which records xybyrun groups together, for several run lengths and for both ways an open
// holds its slots. Each record's number equals its place from 0, so a run can be written down as a
// list of places.
TEST_F(Tables, RunsHandOutConsecutiveLiveRecordsInPlace) {
    std::vector<Row> rows;
    for (int k = 0; k < 10; k++) rows.push_back({"K" + std::to_string(k), (double)k, "n"});
    writeRows("WORK", "runs", rows);
    XoTable* t = nullptr;
    XoOpenBlock u = block("WORK", "runs", 0x11000008);
    ASSERT_EQ(xoopen(&t, &u), XO_OK);
    for (int k = 0; k < 10; k++) {
        ASSERT_EQ(xybyget(t), XO_OK);
        // The loop counts from 0, so the records with the numbers 3 and 7, observations 4 and 8,
        // are the ones deleted.
        if (k == 3 || k == 7) { ASSERT_EQ(xodel(t), XO_OK); }
    }
    ASSERT_EQ(xoclose(t, 0), XO_OK);

    /* Live records 0-2, 4-6, 8-9: runs break at the deleted ones and at max. */
    struct Case { int64_t max; std::vector<std::vector<int>> runs; } cases[] = {
        {100, {{0, 1, 2}, {4, 5, 6}, {8, 9}}},
        {2, {{0, 1}, {2}, {4, 5}, {6}, {8, 9}}},
        {1, {{0}, {1}, {2}, {4}, {5}, {6}, {8}, {9}}},
    };
    for (const Case& c : cases) {
        for (int32_t mode : {1, 0x11000008}) {   /* a mapped read open and an update open */
            XoOpenBlock b = block("WORK", "runs", mode);
            ASSERT_EQ(xoopen(&t, &b), XO_OK);
            std::vector<std::vector<int>> got;
            const uint8_t* first = nullptr;
            int64_t count = 0, stride = 0;
            while (xybyrun(t, c.max, &first, &count, &stride) == XO_OK) {
                std::vector<int> run;
                for (int64_t i = 0; i < count; i++) {
                    double seq = 0;
                    // The records of a run are stride bytes apart, which need not be the record
                    // length: a slot has a flag byte before its record. The number is at byte 8 of
                    // each.
                    std::memcpy(&seq, first + i * stride + 8, 8);
                    run.push_back((int)seq);
                }
                got.push_back(run);
                /* The run's last record is the current one, in the host record. */
                EXPECT_EQ(0, std::memcmp(t->record, first + (count - 1) * stride, (size_t)t->recordLength));
            }
            // The call that finds the end must also set count to 0, so that a caller who looks at
            // count alone doesn't handle the previous run again.
            EXPECT_EQ(count, 0);
            EXPECT_EQ(t->status, XO_S_EOF);
            EXPECT_EQ(got, c.runs) << "max " << c.max << " mode " << mode;
            ASSERT_EQ(xoclose(t, 0), XO_OK);
        }
    }

    /* Under a record limit every run is the one record xybyget reads. */
    XoOpenBlock lim = block("WORK", "runs", 1);
    // The limit is the highest observation number read, not a count of live records. Observations
    // 1 to 5 hold the numbers 0 to 4, and 3 is deleted, so four records come: 0, 1, 2 and 4.
    lim.limit = 5;
    ASSERT_EQ(xoopen(&t, &lim), XO_OK);
    std::vector<int> seqs;
    const uint8_t* first = nullptr;
    int64_t count = 0, stride = 0;
    while (xybyrun(t, 100, &first, &count, &stride) == XO_OK) {
        EXPECT_EQ(count, 1);
        // Here the run points at the host record itself, so the next read overwrites it; the
        // number is taken out before that.
        EXPECT_EQ(first, t->record);
        double seq = 0;
        std::memcpy(&seq, first + 8, 8);
        seqs.push_back((int)seq);
    }
    EXPECT_EQ(seqs, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(xybyrun(t, 0, &first, &count, &stride), XO_S_BADARG);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

/* Seq numbers of the runs read from t until the end, max records a run. */
static std::vector<std::vector<int>> runsOf(XoTable* t, int64_t max) {
    std::vector<std::vector<int>> got;
    const uint8_t* first = nullptr;
    int64_t count = 0, stride = 0;
    // Any status but XO_OK ends the loop, so a failure looks like the end of the table here. A
    // caller that must tell them apart compares t->status with XO_S_EOF afterwards.
    while (xybyrun(t, max, &first, &count, &stride) == XO_OK) {
        std::vector<int> run;
        for (int64_t i = 0; i < count; i++) {
            double seq = 0;
            std::memcpy(&seq, first + i * stride + 8, 8);
            run.push_back((int)seq);
        }
        got.push_back(run);
    }
    return got;
}

// Without deletions the only break in a run is max, and ten records at max 4 give 4, 4 and 2. The
// last part makes a deletion after the open, so whatever the open knew about there being none must
// no longer hold.
TEST_F(Tables, RunsOfAMemberWithoutDeletionsStopAtMaxAndAtDeletionsMadeSince) {
    std::vector<Row> rows;
    for (int k = 0; k < 10; k++) rows.push_back({"K" + std::to_string(k), (double)k, "n"});
    writeRows("WORK", "live", rows);
    const std::vector<std::vector<int>> whole = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}};
    for (int32_t mode : {1, 0x11000008}) {
        XoTable* t = nullptr;
        XoOpenBlock b = block("WORK", "live", mode);
        ASSERT_EQ(xoopen(&t, &b), XO_OK);
        EXPECT_EQ(runsOf(t, 4), whole) << "mode " << mode;
        EXPECT_EQ(t->status, XO_S_EOF);
        /* Plain reads of the same open after a rewind: every record once, then the end. */
        ASSERT_EQ(xbyrwnd(t, 0), XO_OK);
        int n = 0;
        while (xybyget(t) == XO_OK) n++;
        EXPECT_EQ(n, 10);
        // Reading again after the end gives the end again and doesn't start over.
        EXPECT_EQ(xybyget(t), XO_S_EOF);
        ASSERT_EQ(xoclose(t, 0), XO_OK);
    }
    /* A deletion in an update open breaks the runs that follow in the same open. */
    XoTable* t = nullptr;
    XoOpenBlock u = block("WORK", "live", 0x11000008);
    ASSERT_EQ(xoopen(&t, &u), XO_OK);
    // Four reads make record 3 the current one, which is the record xodel deletes.
    for (int k = 0; k < 4; k++) ASSERT_EQ(xybyget(t), XO_OK);
    ASSERT_EQ(xodel(t), XO_OK);   /* record 3 */
    ASSERT_EQ(xbyrwnd(t, 0), XO_OK);
    // The first run stops at 3 records because record 3 is gone. The next has its full 4, as the
    // count towards max starts anew with each run.
    EXPECT_EQ(runsOf(t, 4), (std::vector<std::vector<int>>{{0, 1, 2}, {4, 5, 6, 7}, {8, 9}}));
    ASSERT_EQ(xbyrwnd(t, 0), XO_OK);
    int n = 0;
    while (xybyget(t) == XO_OK) n++;
    EXPECT_EQ(n, 9);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

/*
** A run write stores what the same records written a row at a time store,
** across the output's streaming to its temporary member and with padded
** strides; it leaves the last record current, and refuses what a row
** write refuses.
*/
TEST_F(Tables, RunWritesStoreWhatRowWritesStore) {
    /* 29-byte slots: 160,000 rows stream out to the temporary member once, in the middle of a run */
    std::vector<Row> rows;
    // The keys repeat after 9973 rows and have at most 5 characters (K9972), so they fit the
    // 8-byte field. The number is the row's place and differs in each row, so a lost, doubled or
    // moved row shows in the comparison.
    for (int k = 0; k < 160000; k++) rows.push_back({"K" + std::to_string(k % 9973), (double)k, k % 3 ? "odd" : "even"});
    writeRows("WORK", "rowwise", rows);

    RowWriter w;
    ASSERT_NO_FATAL_FAILURE(w.open("WORK", "runwise"));
    // The 5 bytes between the images are filled with 0xEE. A run write that stepped by the record
    // length, or stored the gap, would put those bytes into the member and fail the comparison.
    const int64_t len = w.t->recordLength, stride = len + 5;
    std::vector<uint8_t> images((size_t)stride * rows.size(), 0xEE);
    /* the images are the row writer's records, taken before its write */
    for (size_t k = 0; k < rows.size(); k++) {
        // The row's text is copied over blanks, because a shorter key or name would otherwise keep
        // the tail of the row before.
        std::memset(w.key, ' ', 8);
        std::memcpy(w.key, rows[k].key.data(), rows[k].key.size());
        std::memset(w.name, ' ', 12);
        std::memcpy(w.name, rows[k].name.data(), rows[k].name.size());
        w.seq = rows[k].seq;
        // Moves the bound fields into the host record without writing it, so the image can be
        // taken and the table still has no rows.
        ASSERT_EQ(xyvput(w.l, nullptr), XO_OK);
        std::memcpy(&images[k * (size_t)stride], w.t->record, (size_t)len);
    }
    int64_t obs = -1, at = 0;
    // The run lengths add up to 101,008, and the call after the loop writes the remaining 58,992
    // rows. The run of 0 is accepted and stores nothing: obs stays at 1, the number of the last
    // record stored.
    for (const int64_t run : {int64_t{1}, int64_t{0}, int64_t{7}, int64_t{1000}, int64_t{100000}}) {
        ASSERT_EQ(xybyputrun(w.t, &images[(size_t)(at * stride)], run, stride, &obs), XO_OK) << run;
        at += run;
        EXPECT_EQ(obs, at);
    }
    ASSERT_EQ(xybyputrun(w.t, &images[(size_t)(at * stride)], (int64_t)rows.size() - at, stride, &obs), XO_OK);
    EXPECT_EQ(obs, (int64_t)rows.size());
    EXPECT_EQ(std::memcmp(w.t->record, &images[(rows.size() - 1) * (size_t)stride], (size_t)len), 0)
        << "the last record is the current one";
    EXPECT_EQ(xybyputrun(w.t, images.data(), 1, len - 1, &obs), XO_S_BADARG) << "records may not overlap";
    EXPECT_EQ(xybyputrun(w.t, nullptr, 1, stride, &obs), XO_S_BADARG);
    ASSERT_EQ(xoclose(w.t, 0), XO_OK);
    const std::vector<Row> back = readMember("WORK", "runwise");
    ASSERT_EQ(back.size(), rows.size());
    // The row-written member is the reference: both are read back in full and must agree row by
    // row.
    EXPECT_TRUE(back == readMember("WORK", "rowwise"));

    /* refused as a row write is: a read open, an output whose columns are not fixed */
    XoTable* t = nullptr;
    XoOpenBlock r = block("WORK", "rowwise", 1);
    ASSERT_EQ(xoopen(&t, &r), XO_OK);
    EXPECT_EQ(xybyputrun(t, images.data(), 1, stride, &obs), XO_S_MODE);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    XoOpenBlock o = block("WORK", "nocols", XO_MODE_OUTPUT);
    ASSERT_EQ(xoopen(&t, &o), XO_OK);
    EXPECT_EQ(xybyputrun(t, images.data(), 1, stride, &obs), XO_S_COLUMNS);
    xoclose(t, 0);
}

// The limit given at the open stays in force over two reopens, and a deletion made in between is
// stored before the mode changes.
TEST_F(Tables, RecordLimitStopsReadingAndReopenChangesMode) {
    writeRows("WORK", "lim", kRows);
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "lim", 1);
    b.limit = 3;
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    EXPECT_EQ(keysOf(readAll(t)), "A:1,B:2,A:3");
    ASSERT_EQ(xoreopn(t, 0x18000008), XO_OK);
    // Reading starts at the first record after the reopen, so the record deleted below is A:1.
    ASSERT_EQ(xybyget(t), XO_OK);
    ASSERT_EQ(xodel(t), XO_OK);
    ASSERT_EQ(xoreopn(t, 1), XO_OK);            /* the deletion is kept first */
    XoTableInfo info;
    ASSERT_EQ(xoinfo(t, XO_INFO_TABLE, &info), XO_OK);
    EXPECT_EQ(info.ndeleted, 1);
    // The limit of 3 still counts observation numbers: 1 is deleted, 2 and 3 are read, and C at 4
    // is not moved up to fill the place.
    EXPECT_EQ(keysOf(readAll(t)), "B:2,A:3");
    ASSERT_EQ(xoclose(t, 1), XO_OK);            /* close with deletion removes the member */
    XoOpenBlock r = block("WORK", "lim", 1);
    EXPECT_EQ(xoopen(&t, &r), XO_S_MISSING);
}

TEST_F(Tables, OpenRefusesBadRequests) {
    writeRows("WORK", "ok", kRows);
    struct Case { const char* lib; const char* member; int32_t mode; const char* type; XoStatus st; };
    // Each row has one fault and its own expected status. Names with a slash, a dot, a semicolon
    // or a leading digit are refused as names and don't reach the status for an absent member.
    const Case cases[] = {
        {"WORK", "missing", 1, "DATA", XO_S_MISSING},
        {"WORK", "missing", 0x11000008, "DATA", XO_S_MISSING},
        {"NOLIB", "ok", 1, "DATA", XO_S_NOLIB},
        {"WO/RK", "ok", 1, "DATA", XO_S_BADNAME},
        {"WORK", "../ok", 1, "DATA", XO_S_BADNAME},
        {"WORK", "a/b", 2, "DATA", XO_S_BADNAME},
        {"WORK", "9lives", 2, "DATA", XO_S_BADNAME},
        {"WORK", "ok;rm", 2, "DATA", XO_S_BADNAME},
        {"WORK", "", 1, "DATA", XO_S_EMPTYNAME},
        {"WORK", "ok", 1, "VIEW", XO_S_WRONGTYPE},
        {"WORK", "ok", 1, "CATALOG", XO_S_BADTYPE},
        {"WORK", "ok", 0, "DATA", XO_S_BADARG},
        {"WORK", "ok", XO_MODE_OUTPUT | XO_MODE_NEW, "DATA", XO_S_TAKEN},
    };
    for (const Case& c : cases) {
        XoOpenBlock b = block(c.lib, c.member, c.mode);
        // The member type is a field of 8 bytes without a NUL, so it is blanked first and the type
        // is copied over the blanks.
        std::memset(b.memtype, ' ', 8);
        std::memcpy(b.memtype, c.type, std::strlen(c.type));
        // Starts as a non-null value so that the null check below proves that a refused open
        // clears the handle.
        XoTable* t = (XoTable*)1;
        EXPECT_EQ(xoopen(&t, &b), c.st) << c.lib << "." << c.member;
        EXPECT_EQ(t, nullptr);
    }
    XoOpenBlock b = block("WORK", "ok", 1);
    // A member name has at most 32 characters; a length of 33 is refused even though the text
    // itself is short.
    b.memberLen = 33;
    XoTable* t = nullptr;
    EXPECT_EQ(xoopen(&t, &b), XO_S_BADNAME);
    /* a name taken for a new member leaves the member as it was; a free name is created */
    EXPECT_EQ(readMember("WORK", "ok").size(), kRows.size());
    XoOpenBlock fresh = block("WORK", "fresh", XO_MODE_OUTPUT | XO_MODE_NEW);
    ASSERT_EQ(xoopen(&t, &fresh), XO_OK);
    xoclose(t, 1);
    /* two writers of one member are refused; a reader is not */
    XoTable* w1 = nullptr;
    XoTable* w2 = nullptr;
    XoTable* r = nullptr;
    XoOpenBlock u = block("WORK", "ok", 0x11000008);
    ASSERT_EQ(xoopen(&w1, &u), XO_OK);
    // The first writer is still open here. It is closed only after the reader below, so the
    // reader's open is also tried beside an open writer.
    EXPECT_EQ(xoopen(&w2, &u), XO_S_MODE);
    XoOpenBlock rb = block("WORK", "ok", 1);
    ASSERT_EQ(xoopen(&r, &rb), XO_OK);
    EXPECT_EQ(xoclose(r, 0), XO_OK);
    EXPECT_EQ(xoclose(w1, 0), XO_OK);
}

TEST_F(Tables, DeclarationsAreChecked) {
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "decl", XO_MODE_OUTPUT);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoVarList* l = nullptr;
    ASSERT_EQ(xvputi(t, 2, 33, &l), XO_OK);
    double x = 0;
    struct Case { const char* name; int32_t type; int32_t length; XoStatus st; };
    // The cases run in order against one list that takes 2 columns, and the order matters. xvputd
    // checks the count before it looks for a duplicate, so x must come while just X is declared to
    // get XO_S_COLUMNS. Y then fills the list, and Z gets XO_S_TOOLARGE although it is valid in
    // itself.
    const Case cases[] = {
        {"X", XO_NUMERIC, 0, XO_OK},         {"x", XO_NUMERIC, 8, XO_S_COLUMNS},
        {"N4", XO_NUMERIC, 4, XO_S_BADARG},  {"bad name", XO_CHAR, 4, XO_S_BADNAME},
        {"C0", XO_CHAR, 0, XO_S_BADARG},     {"T", 3, 8, XO_S_BADARG},
        {"Y", XO_CHAR, 3, XO_OK},            {"Z", XO_CHAR, 3, XO_S_TOOLARGE},
    };
    for (const Case& c : cases) {
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name;
        d.type = c.type;
        d.length = c.length;
        EXPECT_EQ(xvputd(l, &d, 0, &x, 0, 0, 0), c.st) << c.name;
    }
    // A refused declaration adds nothing to the list, so the columns fixed here are X and Y: 8
    // bytes at offset 0 and 3 bytes at offset 8.
    ASSERT_EQ(xvpute(l), XO_OK);
    XoRow row{};
    row.table = t;
    // xyvput isn't called, so the record is still as xvpute reset it.
    ASSERT_EQ(t->write(&row), XO_OK);           /* a reset record: missing and blanks */
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    b = block("WORK", "decl", 1);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    ASSERT_EQ(xybyget(t), XO_OK);
    uint64_t bits;
    std::memcpy(&bits, t->record, 8);
    // This is the bit pattern missingValue() gives, compared as bits because it is a NaN.
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    EXPECT_EQ(std::string((char*)t->record + 8, 3), "   ");
    row.table = t;                              /* the reopened table, opened for input */
    EXPECT_EQ(t->write(&row), XO_S_MODE);
    XoVarList* p = nullptr;
    EXPECT_EQ(xvputi(t, 1, 33, &p), XO_S_MODE);
    EXPECT_EQ(xoclose(t, 0), XO_OK);
}

// Goes far beyond the usual number of columns, to check that numbering, offsets and bindings still
// hold with records of 160,000 bytes.
TEST_F(Tables, TwentyThousandNumericColumns) {
    const int32_t n = 20000;
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "wide", XO_MODE_OUTPUT);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    // Sized once and not resized later: the write list keeps the addresses of the elements, and a
    // reallocation would leave them dangling.
    std::vector<double> vals((size_t)n);
    std::vector<std::string> names((size_t)n);
    XoVarList* l = nullptr;
    ASSERT_EQ(xvputi(t, n, 33, &l), XO_OK);
    for (int32_t k = 0; k < n; k++) {
        names[(size_t)k] = "STATE" + std::to_string(k + 1);
        XoVarDesc d;
        xvnamei(&d);
        d.name = names[(size_t)k].c_str();
        d.type = XO_NUMERIC;
        // xvputd compares the new name with those declared before it, so this loop makes close to
        // 200 million comparisons. Extra work in that check is felt here first.
        ASSERT_EQ(xvputd(l, &d, 0, &vals[(size_t)k], 0, 0, 0), XO_OK);
    }
    ASSERT_EQ(xvpute(l), XO_OK);
    for (int r = 0; r < 3; r++) {
        // The column number stays below 100,000, so a value names both its row and its column:
        // 200005 is row 2, column index 5.
        for (int32_t k = 0; k < n; k++) vals[(size_t)k] = r * 100000.0 + k;
        ASSERT_EQ(xyvput(l, nullptr), XO_OK);
        XoRow row{};
        row.table = t;
        ASSERT_EQ(t->write(&row), XO_OK);
    }
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    b = block("WORK", "wide", 1);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    int32_t count = 0;
    ASSERT_EQ(xvallvr(t, &count), XO_OK);
    EXPECT_EQ(count, n);
    int32_t v = 0;
    // The lower-case name must find STATE20000, the last column, so the search runs over the whole
    // list.
    ASSERT_EQ(xvfind(t, "state20000", -1, &v, 0), XO_OK);
    EXPECT_EQ(v, n);
    std::vector<double> got((size_t)n);
    XoVarList* g = nullptr;
    ASSERT_EQ(xvgeti(t, n, &g), XO_OK);
    // The other way to bind: the target is null and the offset is the place in an array, whose
    // address comes as the base of xyvget. Column 3 has k = 2 and offset 16, so it lands in
    // got[2].
    for (int32_t k = 0; k < n; k++) ASSERT_EQ(xvgetd(g, k + 1, 8 * k, nullptr, 8, 8, 0, 0), XO_OK);
    ASSERT_EQ(xvgete(g), XO_OK);
    for (int r = 0; r < 3; r++) {
        ASSERT_EQ(xybyget(t), XO_OK);
        ASSERT_EQ(xyvget(g, got.data()), XO_OK);
        EXPECT_EQ(got[0], r * 100000.0);
        EXPECT_EQ(got[(size_t)n - 1], r * 100000.0 + n - 1);
    }
    EXPECT_EQ(xybyget(t), XO_S_EOF);
    EXPECT_EQ(xoclose(t, 0), XO_OK);
}

/*
** A library's identity is its directory's as it stands now: removed, the
** directory gives none, so a directory made afterwards (which may get the
** freed inode number) is never taken for the library's.
*/
TEST_F(Tables, ALibrarysIdentityIsItsDirectoryAsItStandsNow) {
    const std::string d = workDir() + "/gone";
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(xhlasn2("GONE", nullptr, d.c_str(), (int32_t)d.size(), 0, nullptr), XO_OK);
    XoLibInfo info{};
    std::memcpy(info.libref, "GONE    ", 8);
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    // The device number goes above bit 40 and is combined with the inode number, so directories
    // with the same inode number on two devices normally differ.
    EXPECT_EQ(info.identity, ((uint64_t)st.st_dev << 40) ^ (uint64_t)st.st_ino);
    ASSERT_EQ(rmdir(d.c_str()), 0);
    // The library is still assigned without its directory: the call succeeds and reports 0 as the
    // identity.
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    EXPECT_EQ(info.identity, 0u);
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    // The directory is a new one, so its numbers are fetched again; those in st are of the one
    // removed.
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(info.identity, ((uint64_t)st.st_dev << 40) ^ (uint64_t)st.st_ino);
    xhldas2("GONE");
    rmdir(d.c_str());
}

TEST_F(Tables, LibrariesAssignListAndConcatenate) {
    std::string base = workDir();
    std::string d1 = base + "/one", d2 = base + "/two";
    ASSERT_EQ(mkdir(d1.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(d2.c_str(), 0700), 0);
    // This library covers the second directory alone, which is how a member gets there: writes
    // through the concatenation below go to the first.
    ASSERT_EQ(xhlasn2("SECOND", nullptr, d2.c_str(), (int32_t)d2.size(), 0, nullptr), XO_OK);
    writeRows("SECOND", "only2", {{"Z", 9, "zed"}});
    // One directory is in single quotes and the other in double quotes, with blanks inside the
    // parentheses. The list is reported back exactly as written.
    std::string cat = "( '" + d1 + "' \"" + d2 + "\" )";
    ASSERT_EQ(xhlasn2("BOTH    ", "        ", cat.c_str(), (int32_t)cat.size(), 1, "FILELOCKWAIT=4"), XO_OK);
    EXPECT_EQ(keysOf(readMember("BOTH", "only2")), "Z:9");        /* found in the second directory */
    writeRows("BOTH", "fresh", {{"F", 1, "f"}});                 /* new members go to the first */
    struct stat st;
    EXPECT_EQ(stat((d1 + "/fresh.yxu7bdat").c_str(), &st), 0);
    XoLibInfo info{};
    // Just four lower-case letters are set and the rest of the field stays zero, so the lookup
    // must accept either case and a field ended by NUL instead of blanks.
    std::memcpy(info.libref, "both", 4);
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    EXPECT_EQ(std::string(info.path, (size_t)info.pathLen), cat);
    EXPECT_EQ(std::string(info.engine, 8), "        ");
    EXPECT_EQ(std::string(info.options, (size_t)info.optionsLen), "FILELOCKWAIT=4");
    int64_t cursor = 0;
    std::vector<std::string> refs;
    XoLibInfo e;
    while (xhlnxt2(&cursor, &e) == XO_OK) refs.push_back(std::string(e.libref, 8));
    // The libraries come in the order of their assignment, with WORK first.
    EXPECT_EQ(refs, (std::vector<std::string>{"WORK    ", "SECOND  ", "BOTH    "}));
    EXPECT_EQ(xhlnxt2(&cursor, &e), XO_S_EOF);
    struct Case { const char* ref; const char* path; int32_t concat; XoStatus st; };
    // A libref that is in use isn't replaced, and WORK can't be assigned anew. The name _9 is
    // accepted, since just a digit in first place is refused, and it stays assigned after the
    // loop.
    const Case cases[] = {
        {"SECOND", d1.c_str(), 0, XO_S_ASSIGNED}, {"_9", d1.c_str(), 0, XO_OK},
        {"A.B", d1.c_str(), 0, XO_S_BADNAME},      {"NODIR", "/nonexistent/dir", 0, XO_S_NOFILE},
        {"BADCAT", "( 'unterminated", 1, XO_S_BADARG}, {"WORK", d1.c_str(), 0, XO_S_MODE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xhlasn2(c.ref, nullptr, c.path, (int32_t)std::strlen(c.path), c.concat, nullptr), c.st) << c.ref;
    /* the in-memory, HDFS and analytics-server engines are kept and reported; other engines are refused */
    struct Engine { const char* given; const char* reported; XoStatus st; };
    // The engine is given in either case, with or without padding, and is reported as 8
    // blank-padded upper-case characters. BASE is reported as blanks, the form of a library
    // without an engine.
    const Engine engines[] = {{"yxuiola ", "YXUIOLA ", XO_OK}, {"YXUHDAT", "YXUHDAT ", XO_OK},
                              {"hadoop", "HADOOP  ", XO_OK},   {"BASE    ", "        ", XO_OK},
                              {"ukx", "UKX     ", XO_OK},      {"ORACLE  ", "", XO_S_ENGINE}};
    for (const Engine& eng : engines) {
        SCOPED_TRACE(eng.given);
        ASSERT_EQ(xhlasn2("ENG", eng.given, d1.c_str(), (int32_t)d1.size(), 0, "hdfs_path='/d'"), eng.st);
        if (eng.st != XO_OK) continue;
        XoLibInfo ei{};
        std::memcpy(ei.libref, "ENG     ", 8);
        ASSERT_EQ(xhlinf2(&ei), XO_OK);
        EXPECT_EQ(std::string(ei.engine, 8), eng.reported);
        ASSERT_NE(ei.options, nullptr);
        EXPECT_EQ(std::string(ei.options, (size_t)ei.optionsLen), "hdfs_path='/d'");
        /* a table opened in the library reports the library's engine */
        XoTable* et = nullptr;
        XoOpenBlock eb = block("ENG", "e", 2);
        ASSERT_EQ(xoopen(&et, &eb), XO_OK);
        char tableEngine[8] = {};
        EXPECT_EQ(xoinfo(et, XO_INFO_ENGINE, tableEngine), XO_OK);
        EXPECT_EQ(std::string(tableEngine, 8), eng.reported);
        EXPECT_EQ(qovh_table_abandon(et), XO_OK);
        // Must succeed before the next pass, because a libref still assigned is refused with
        // XO_S_ASSIGNED.
        EXPECT_EQ(xhldas2("ENG"), XO_OK);
    }
    EXPECT_EQ(xhldas2("BOTH"), XO_OK);
    std::memcpy(info.libref, "BOTH    ", 8);
    EXPECT_EQ(xhlinf2(&info), XO_S_NOLIB);
    EXPECT_EQ(xhldas2("WORK"), XO_S_MODE);
    EXPECT_EQ(xhldas2("BOTH"), XO_S_NOLIB);
}

/* An assignment with a token stack keeps the text of its tokens as written, without the blanks around them. */
TEST_F(Tables, AssignmentWithATokenStackKeepsItsOptionText) {
    std::string dir = workDir() + "/opts";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    struct Case {
        const char* what;
        const char* text;           /* null: no stack */
        QovStatus   pushed;
        const char* kept;           /* null: no options kept */
    } cases[] = {
        {"quoted directory", "  hdfs_path=\"/data/q\"  ", QOV_OK, "hdfs_path=\"/data/q\""},
        {"two words", "server=h1 port=9 ", QOV_OK, "server=h1 port=9"},
        {"blanks only", "   ", QOV_OK, nullptr},
        {"no stack", nullptr, QOV_OK, nullptr},
        {"an unclosed string pushes nothing", "a='b", QOV_S_BADARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null stack and a stack without tokens are separate cases with the same result: no
        // options are kept.
        QovsTokenStack* stack = c.text != nullptr ? wytkmak() : nullptr;
        if (c.text != nullptr) {
            ASSERT_NE(stack, nullptr);
            EXPECT_EQ(wytkini(stack, c.text, -1), c.pushed);
        }
        // The assignment succeeds in each case, also after wytkini refused the text: the stack is
        // then empty and the library simply has no options.
        ASSERT_EQ(xhlasnk("OPTS", "YXUHDAT", dir.c_str(), (int32_t)dir.size(), stack), XO_OK);
        XoLibInfo info{};
        std::memcpy(info.libref, "OPTS    ", 8);
        ASSERT_EQ(xhlinf2(&info), XO_OK);
        if (c.kept == nullptr) {
            // No options are reported as a null pointer and not as an empty text, so a caller must
            // check before reading.
            EXPECT_EQ(info.options, nullptr);
        } else {
            ASSERT_NE(info.options, nullptr);
            EXPECT_EQ(std::string(info.options, (size_t)info.optionsLen), c.kept);
        }
        EXPECT_EQ(xhldas2("OPTS"), XO_OK);
        wytkfre(stack);
    }
}

/*
** The server library of a table: the UKXLIB= value of an engine-UKX library
** (quoted with a blank, plain before further options, key in lower case),
** none for a UKX library without a value, the libref of other engines.
*/
TEST_F(Tables, ATablesServerLibraryIsItsUkxlibValueOrItsLibref) {
    std::string dir = workDir() + "/srv";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // One character more than the longest name the result can hold, to get XO_S_TOOLARGE and not a
    // shortened name.
    const std::string longName(XO_SERVERLIB_MAX + 1, 'L');
    const std::string longOpt = "UKXLIB=" + longName;
    struct Case {
        const char* engine;
        const char* options; /* null: none */
        XoStatus st;
        const char* name;
    } cases[] = {
        {"UKX", "UKXLIB='My Lib' PASSWORD=x", XO_OK, "My Lib"},
        {"UKX", "SERVER=h1 ukxlib=casuser PORT=5", XO_OK, "casuser"},
        {"UKX", "UKXLIB=\"Dq'", XO_OK, "Dq"},
        {"UKX", "SERVER=h1", XO_S_MISSING, nullptr},
        {"UKX", "UKXLIB= casuser", XO_S_MISSING, nullptr},
        {"UKX", nullptr, XO_S_MISSING, nullptr},
        {"UKX", longOpt.c_str(), XO_S_TOOLARGE, nullptr},
        {nullptr, "UKXLIB=casuser", XO_OK, "SRV"},
        {"YXUHDAT", "UKXLIB=casuser", XO_OK, "SRV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine ? c.engine : "base") + " " + (c.options ? c.options : "-"));
        ASSERT_EQ(xhlasn2("SRV", c.engine, dir.c_str(), (int32_t)dir.size(), 0, c.options), XO_OK);
        XoTable* t = nullptr;
        XoOpenBlock b = block("SRV", "e", 2);
        ASSERT_EQ(xoopen(&t, &b), XO_OK);
        char out[2 + XO_SERVERLIB_MAX];
        // Both buffers are cleared before their calls, because the memcmp below covers their full
        // size, including the bytes after the name.
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(xoinfo(t, XO_INFO_SERVERLIB, out), c.st);
        if (c.name != nullptr) {
            int16_t n = 0;
            std::memcpy(&n, out, 2);
            EXPECT_EQ(std::string(out + 2, (size_t)n), c.name);
        }
        /* the library itself, without a table, answers the same */
        char lib[2 + XO_SERVERLIB_MAX];
        std::memset(lib, 0, sizeof lib);
        EXPECT_EQ(xhlsrv2("SRV     ", lib), c.st);
        if (c.st == XO_OK) {
            EXPECT_EQ(std::memcmp(lib, out, sizeof lib), 0);
        }
        EXPECT_EQ(qovh_table_abandon(t), XO_OK);
        EXPECT_EQ(xhldas2("SRV"), XO_OK);
    }
    char lib[2 + XO_SERVERLIB_MAX];
    // The last pass of the loop released SRV, so the libref is unknown now.
    EXPECT_EQ(xhlsrv2("SRV     ", lib), XO_S_NOLIB);
    EXPECT_EQ(xhlsrv2("        ", lib), XO_OK) << "blank is WORK, a base library";
    EXPECT_EQ(std::string(lib + 2, 4), "WORK");
    EXPECT_EQ(xhlsrv2(nullptr, lib), XO_S_BADARG);
}

// Starts the kernel itself instead of using the fixture, because the first check needs a time at
// which no session has begun.
TEST(TablesSession, WorkIsFreshAndRemovedAtTheEnd) {
    qovt::Kernel k;
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "x", 2);
    EXPECT_EQ(xoopen(&t, &b), XO_S_NOSESSION);
    ASSERT_EQ(qovh_tables_start(k.h), XO_OK);
    // A second start is refused while the session runs; after qovh_tables_end a start succeeds
    // again, as shown further down.
    EXPECT_EQ(qovh_tables_start(k.h), XO_S_MODE);
    // Kept as a string, since the session can't be asked for the directory once it has ended.
    std::string w = workDir();
    struct stat st;
    ASSERT_EQ(stat(w.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    qovh_tables_end();
    EXPECT_NE(stat(w.c_str(), &st), 0);
    ASSERT_EQ(qovh_tables_start(k.h), XO_OK);
    // The new session gets a directory of another name, so a path kept from the earlier session
    // doesn't lead into it.
    EXPECT_NE(workDir(), w);
    qovh_tables_end();
}

}  // namespace
