/*
** Robustness of host tables: a process killed while it writes, or a write
** that fails at close, leaves the previous content, damaged member files
** give a status, and member catalogues keep their entries through a reopen.
*/
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "tables_impl.h"
#include "tables_test_util.h"

using namespace tabt;

namespace {

using Robust = Fixture;

// Builds the path by hand: WORK's directory, a slash, the member name and the suffix. The open
// lower-cases member names for the file, so pass the name in lower case; WORK must be assigned to
// one plain directory.
std::string memberPath(const char* member) {
    XoLibInfo info{};
    std::memcpy(info.libref, "WORK    ", 8);
    EXPECT_EQ(xhlinf2(&info), XO_OK);
    return std::string(info.path, (size_t)info.pathLen) + "/" + member + ".yxu7bdat";
}

// Forks a child that keeps appending and committing, kills it in the middle of a cycle, then opens
// the member in the parent. An update commit replaces the member by one rename, so the file must
// hold the rows of the last finished close and no part of a later one.
TEST_F(Robust, KilledWriterLeavesPreviousContent) {
    std::vector<Row> rows;
    for (int k = 0; k < 1000; k++) rows.push_back({"K", (double)k, "base"});
    writeRows("WORK", "crash", rows);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        /* each cycle: update open, append 2000 rows, close (replaces the member) */
        for (int cycle = 0;; cycle++) {
            XoTable* t = nullptr;
            XoOpenBlock b = block("WORK", "crash", 0x11000008);
            // The child leaves by _exit, with a different code for each step, so that it does not
            // run on into the test framework's code copied by the fork.
            if (xoopen(&t, &b) != XO_OK) _exit(2);
            for (int k = 0; k < 2000; k++) {
                std::memcpy(t->record, "CHILD   ", 8);
                XoRow row{};
                row.table = t;
                if (t->write(&row) != XO_OK) _exit(3);
                // Cycle 0 has closed by the time the first byte is sent, so at least 3000 rows are
                // committed, and the current cycle still has 999 rows to append before its close.
                if (cycle >= 1 && k == 1000) { char c = 'x'; if (write(pipefd[1], &c, 1) != 1) _exit(4); }
            }
            if (xoclose(t, 0) != XO_OK) _exit(5);
        }
    }
    // With the parent's copy of the write end closed, a child that exits early ends the poll at
    // once and the read returns 0, instead of the test waiting out the 20 seconds.
    close(pipefd[1]);
    struct pollfd p{pipefd[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "writer did not start";
    char c;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child first means that nothing writes the member any more when it is opened
    // below. An exit through one of the codes 2 to 5 would make WIFSIGNALED false.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    close(pipefd[0]);
    /* the member is one of the committed states: 1000 + 2000 n rows, all whole */
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "crash", 1);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    int64_t nobs = 0;
    ASSERT_EQ(xoinfo(t, XO_INFO_NOBS, &nobs), XO_OK);
    EXPECT_GE(nobs, 3000);
    // Example: a kill after three finished cycles leaves 1000 + 3 * 2000 = 7000 rows, and 6000 %
    // 2000 is 0. A partly written cycle would leave a remainder.
    EXPECT_EQ((nobs - 1000) % 2000, 0) << nobs;
    std::vector<Row> got = readAll(t);
    EXPECT_EQ((int64_t)got.size(), nobs);
    EXPECT_EQ(got[999].seq, 999);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

/* A close whose member write fails says so, and the member keeps what it held before the open. */
TEST_F(Robust, FailedWriteAtCloseKeepsPreviousContent) {
    writeRows("WORK", "kept", {{"K", 1, "base"}, {"K", 2, "base"}});
    for (int32_t mode : {0x11000008, XO_MODE_OUTPUT}) {
        XoTable* t = nullptr;
        XoOpenBlock b = block("WORK", "kept", mode);
        ASSERT_EQ(xoopen(&t, &b), XO_OK);
        // The output open has no columns yet, so a write would give XO_S_COLUMNS. Its close still
        // tries to commit, because an output open starts out dirty.
        if (mode != XO_MODE_OUTPUT) {   /* an output open would replace the rows with none */
            XoRow row{};
            row.table = t;
            ASSERT_EQ(t->write(&row), XO_OK);
        }
        // Arms one failure: the next commit with changes takes the count from 1 to 0 and returns
        // XO_S_IO before it writes. Closing a read open does not use up the count.
        qovh_tables_fail_commit(1);
        EXPECT_EQ(xoclose(t, 0), XO_S_IO) << mode;
        // A failed close still frees the table and releases its writer entry, so the old pointer
        // is dead and the member can be opened again.
        b = block("WORK", "kept", 1);
        ASSERT_EQ(xoopen(&t, &b), XO_OK);
        std::vector<Row> got = readAll(t);
        ASSERT_EQ(got.size(), 2u) << mode;
        EXPECT_EQ(got[1].seq, 2) << mode;
        ASSERT_EQ(xoclose(t, 0), XO_OK);
    }
    qovh_tables_fail_commit(0);
}

/* Hidden temporaries beside the WORK members (streamed output members not yet renamed). */
int temporariesInWork() {
    const std::string path = memberPath("x");
    const std::string dir = path.substr(0, path.rfind('/'));
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test leaves out a file named just ".tmp", which has nothing between the
            // dot and the suffix.
            if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) n++;
        }
        closedir(d);
    }
    return n;
}

/*
** An output open of many rows streams them into a temporary member as it
** goes, so its memory does not grow with the table; the close makes that
** member whole, and a failed close or an abandon leaves the previous content
** and no temporary. Positioning on the open table reads the streamed rows back.
*/
TEST_F(Robust, LargeOutputsStreamToTheirFileAndLandWholeOrNotAtAll) {
    constexpr int kRows = 400000;   /* about 11 MB of slots */
    writeRows("WORK", "big", {{"OLD", 1, "base"}, {"OLD", 2, "base"}});
    // The order matters: Close runs first and replaces the two OLD rows, and the later rounds
    // expect its kRows rows as the previous content.
    enum End { Close, FailedClose, Abandon, PointThenClose };
    for (End end : {Close, FailedClose, Abandon, PointThenClose}) {
        SCOPED_TRACE(end);
        RowWriter w;
        // A fatal failure inside the helper returns only from the helper; the wrapper ends the
        // test as well, before w.t is used.
        ASSERT_NO_FATAL_FAILURE(w.open("WORK", "big"));
        for (int k = 0; k < kRows; k++) ASSERT_EQ(w.put({"N", (double)k, "row"}), XO_OK);
        EXPECT_EQ(temporariesInWork(), 1);
        // The buffer is streamed out at 4 MiB and keeps its capacity. It doubles only when full,
        // so from below 4 MiB it grows to about 8 MiB at most, well under this limit.
        EXPECT_LT(w.t->state->slots.capacity(), size_t{16} << 20) << "the slot buffer is bounded";
        EXPECT_EQ(readMember("WORK", "big").size(), end == Close ? 2u : (size_t)kRows)
            << "the member keeps its content while the output is open";
        bool replaced = true;
        switch (end) {
        case Close:
        case PointThenClose:
            // Positioning by number first reads the streamed rows back into memory and removes the
            // temporary. The put that follows finds the buffer over 4 MiB and streams all 400001
            // rows to a new temporary, which the close then renames.
            if (end == PointThenClose) {
                XoRow at{};
                at.table = w.t;
                at.op = XO_OP_NUMBER;
                // Observation numbers start at 1, so observation 2 is slot 1, whose seq is 1.0.
                at.obs = 2;
                ASSERT_EQ(xopnt(w.t, &at), XO_OK);
                double seq = 0;
                std::memcpy(&seq, w.t->record + 8, 8);
                EXPECT_EQ(seq, 1.0);
                // The row takes kRows as its seq, so the check that seq equals the position also
                // holds for the added row.
                ASSERT_EQ(w.put({"N", (double)kRows, "row"}), XO_OK);
            }
            EXPECT_EQ(xoclose(w.t, 0), XO_OK);
            break;
        case FailedClose:
            qovh_tables_fail_commit(1);
            // The armed failure comes before the header is rewritten or anything renamed; freeing
            // the table then unlinks the temporary.
            EXPECT_EQ(xoclose(w.t, 0), XO_S_IO);
            qovh_tables_fail_commit(0);
            replaced = false;
            break;
        case Abandon:
            EXPECT_EQ(qovh_table_abandon(w.t), XO_OK);
            replaced = false;
            break;
        }
        EXPECT_EQ(temporariesInWork(), 0);
        const std::vector<Row> got = readMember("WORK", "big");
        if (!replaced) {
            EXPECT_EQ(got.size(), (size_t)kRows) << "the previous close's rows";
            continue;
        }
        const size_t want = kRows + (end == PointThenClose ? 1 : 0);
        ASSERT_EQ(got.size(), want);
        bool inOrder = true;
        for (size_t k = 0; k < got.size() && inOrder; k++) inOrder = got[k].seq == (double)k && got[k].key == "N";
        EXPECT_TRUE(inOrder);
    }
}

// Damages a fresh copy of a good member file in each round. The open must either refuse it as
// corrupt or give a table whose columns and rows can be read through to the end.
TEST_F(Robust, DamagedFilesGiveAStatusNeverACrash) {
    std::vector<Row> rows;
    for (int k = 0; k < 20; k++) rows.push_back({"M" + std::to_string(k), (double)k, "row"});
    writeRows("WORK", "fuzz", rows);
    std::string path = memberPath("fuzz");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 600u);
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 rng(12345);
    int refused = 0, opened = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<char> bad = good;
        switch (round % 4) {
        case 0: bad.resize(rng() % bad.size()); break;                              /* truncation */
        // The mask is 1 to 255 and so never zero: the chosen byte really changes.
        case 1: bad[rng() % 200] ^= (char)(1 + rng() % 255); break;                 /* header byte */
        case 2: for (int k = 0; k < 8; k++) bad[rng() % bad.size()] = (char)rng(); break;
        default: bad.insert(bad.begin() + (long)(rng() % bad.size()), (char)rng()); break;
        }
        { std::ofstream o(path, std::ios::binary | std::ios::trunc); o.write(bad.data(), (long)bad.size()); }
        XoTable* t = nullptr;
        XoOpenBlock b = block("WORK", "fuzz", 1);
        XoStatus st = xoopen(&t, &b);
        if (st != XO_OK) {
            EXPECT_TRUE(st == XO_S_CORRUPT) << std::hex << st;
            refused++;
            continue;
        }
        opened++;
        int32_t n = 0;
        xvallvr(t, &n);
        XoVarDesc d;
        for (int32_t v = 1; v <= n; v++) EXPECT_EQ(xvname(t, v, &d), XO_OK);
        int64_t count = 0;
        while (xybyget(t) == XO_OK) count++;
        // Damage to a flag byte may hide rows, but the reads must not run past the 20 that were
        // written.
        EXPECT_LE(count, 20);
        EXPECT_EQ(xoclose(t, 0), XO_OK);
    }
    // Truncation, header and insertion rounds number 300 together, so passing this bound takes
    // refusals among the rounds of scattered bytes too.
    EXPECT_GT(refused, 300);
    (void)opened;   /* record bytes are data: a changed value still opens */
}

// Writes entries, closes and reopens the catalogue, then checks lookup, reading, listing and
// deletion. Names are found without regard to case but listed as first written, and the type is
// part of an entry's identity.
TEST_F(Robust, CataloguesKeepEntries) {
    XoCatalog* c = nullptr;
    EXPECT_EQ(xlopen("WORK", "methods", -1, 1, &c), XO_S_MISSING);
    ASSERT_EQ(xlopen("WORK", "methods", -1, 2, &c), XO_OK);
    struct Case { const char* name; const char* type; std::string body; };
    // The bodies cover a short entry, one of 70000 bytes and an empty one; the mixed-case names
    // serve the lookups and listings below.
    const Case cases[] = {{"FIRST", "RISK24  ", "abc"}, {"Second", "ZAVMODEL", std::string(70000, 'z')},
                          {"third", "RISK24  ", ""}};
    for (const Case& k : cases) {
        XoCatEntry* e = nullptr;
        ASSERT_EQ(xlmopen(c, k.name, -1, k.type, 2, &e), XO_OK);
        ASSERT_EQ(xlmwrite(e, k.body.data(), (int64_t)k.body.size()), XO_OK);
        XoMemberAttr a{};
        a.descLen = 4;
        std::memcpy(a.desc, "desc", 4);
        ASSERT_EQ(xlmclose(e, 1, &a), XO_OK);
    }
    XoCatEntry* dropped = nullptr;
    ASSERT_EQ(xlmopen(c, "gone", -1, "RISK24", 2, &dropped), XO_OK);
    // Closing with 0 and no attributes drops the new entry, where the 1 above kept it.
    ASSERT_EQ(xlmclose(dropped, 0, nullptr), XO_OK);
    EXPECT_EQ(xlmfind(c, "gone", -1, "RISK24"), XO_S_MISSING);
    EXPECT_EQ(xlmopen(c, "../x", -1, "RISK24", 2, &dropped), XO_S_BADNAME);
    EXPECT_EQ(xlmopen(c, "x", -1, "a b", 2, &dropped), XO_S_BADTYPE);
    ASSERT_EQ(xlclose(c), XO_OK);

    ASSERT_EQ(xlopen("WORK", "METHODS", -1, 1, &c), XO_OK);
    EXPECT_EQ(xlmfind(c, "first", -1, "RISK24  "), XO_OK);
    EXPECT_EQ(xlmfind(c, "first", -1, "ZAVMODEL"), XO_S_MISSING);
    XoCatEntry* e = nullptr;
    ASSERT_EQ(xlmopen(c, "SECOND", -1, "ZAVMODEL", 1, &e), XO_OK);
    int64_t size = 0;
    XoMemberAttr a;
    ASSERT_EQ(xlminfo(e, &size, &a), XO_OK);
    EXPECT_EQ(size, 70000);
    EXPECT_EQ(std::string(a.desc, (size_t)a.descLen), "desc");
    std::string back(70000, 0);
    int64_t got = 0;
    ASSERT_EQ(xlmread(e, back.data(), 70000, &got), XO_OK);
    EXPECT_EQ(got, 70000);
    EXPECT_EQ(back, cases[1].body);
    EXPECT_EQ(xlmread(e, back.data(), 10, &got), XO_S_EOF);
    // The refused close leaves the catalogue open, so c and e stay usable below.
    EXPECT_EQ(xlclose(c), XO_S_MODE);               /* an entry is still open */
    ASSERT_EQ(xlmclose(e, 0, nullptr), XO_OK);
    /* an empty entry reads as its end at once, its buffer untouched */
    ASSERT_EQ(xlmopen(c, "third", -1, "RISK24  ", 1, &e), XO_OK);
    char one = 'q';
    EXPECT_EQ(xlmread(e, &one, 1, &got), XO_S_EOF);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(one, 'q');
    EXPECT_EQ(xlmread(e, nullptr, 0, &got), XO_OK);
    ASSERT_EQ(xlmclose(e, 0, nullptr), XO_OK);
    struct Sel { const char* selector; const char* want; };
    const Sel sels[] = {{"ALLNM   ", "FIRST,Second,third"}, {"RISK24  ", "FIRST,third"}, {"NONE", ""}};
    for (const Sel& s : sels) {
        XoCatDir* d = nullptr;
        ASSERT_EQ(xldopen(c, s.selector, &d), XO_OK);
        std::string names;
        XoCatDirEntry de;
        while (xldread(d, &de) == XO_OK) {
            if (!names.empty()) names += ",";
            names += std::string(de.name, (size_t)de.nameLen);
            EXPECT_GT(de.modified, 1.9e9);           /* after 2020 in seconds since 1960 */
        }
        EXPECT_EQ(names, s.want) << s.selector;
        ASSERT_EQ(xldclos(d), XO_OK);
    }
    // The catalogue is open in mode 1 here, which refuses deletion; the same call succeeds after
    // the reopen in mode 2.
    EXPECT_EQ(xlmdel(c, "third", -1, "RISK24"), XO_S_MODE);
    ASSERT_EQ(xlclose(c), XO_OK);
    ASSERT_EQ(xlopen("WORK", "methods", -1, 2, &c), XO_OK);
    ASSERT_EQ(xlmdel(c, "third", -1, "RISK24"), XO_OK);
    EXPECT_EQ(xlmdel(c, "third", -1, "RISK24"), XO_S_MISSING);
    ASSERT_EQ(xlclose(c), XO_OK);
}

}  // namespace
