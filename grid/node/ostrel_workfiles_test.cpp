/*
** The node work files of the grid node: their names, their creation, the
** probes of a path that failed to open and the file-system figures.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

/* ------------------------------------------------------------- Work files */

std::wstring nameOf(const char* prefix, bool general, int32_t node, int64_t clock, int64_t pid, int32_t kind) {
    // The array has one element more than OSTREL_WORK_NAME_MAX. A negative result from
    // workFileName becomes the text (none), so refused and accepted names go through the same
    // string comparison.
    QOVChar out[OSTREL_WORK_NAME_MAX + 1];
    const int64_t n = workFileName(prefix, static_cast<int32_t>(strlen(prefix)), general, node, clock, pid, kind, out);
    return n < 0 ? std::wstring(L"(none)") : std::wstring(out, static_cast<size_t>(n));
}

// In the rows with a C, the ten digits are the clock in whole seconds XORed with the pid: 5000
// gives 5, and 5 ^ 7 is 2; 9000 gives 9, and 9 ^ 7 is 14. The G rows have clock 0 and pid 1 and
// still expect 0, so the pid does not enter there.
TEST(WorkFiles, NamesDifferByNodeAndRunAndKeepTheStemOfTheirKind) {
    struct Case {
        bool general;
        int32_t node;
        int64_t clock;
        int64_t pid;
        int32_t kind;
        const wchar_t* name;
    };
    const Case cases[] = {
        {false, 2, 5000, 7, 5, L"/w/x_C000002_0000000002_pos"}, {false, 3, 5000, 7, 5, L"/w/x_C000003_0000000002_pos"},
        {false, 2, 9000, 7, 5, L"/w/x_C000002_0000000014_pos"}, {true, 4, 0, 1, 2, L"/w/x_G000004_0000000000_mstore"},
        {true, 4, 0, 1, 0, L"/w/x_G000004_0000000000_<none>"},  {false, 0, 0, 12, 8, L"/w/x_C000000_0000000012_params"},
    };
    for (const Case& c : cases) EXPECT_EQ(nameOf("/w/x", c.general, c.node, c.clock, c.pid, c.kind), c.name);
    // Kind 8 above still has a stem, kind 9 has none, and the whole name is refused rather than
    // built without one.
    EXPECT_EQ(nameOf("/w/x", false, 0, 0, 1, 9), L"(none)");
    // The prefix alone uses up the longest allowed name, so nothing is left for the node, the
    // figure and the stem. The expected answer is a refusal, not a shortened name that could clash
    // with another.
    const std::string longPrefix(OSTREL_WORK_NAME_MAX, 'p');
    EXPECT_EQ(nameOf(longPrefix.c_str(), false, 0, 0, 1, 0), L"(none)");
}

TEST(WorkFiles, AWorkFileIsCreatedNewWithOwnerOnlyModeAndNeverThroughALink) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    QovIoeExt* ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ioe, nullptr);
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ostrel-work-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string prefix = dir + "/run";
    QovIoeFile* f =
        openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), k.h->defaultJournal, 7, true, 1);
    ASSERT_NE(f, nullptr);
    // The name is copied out while the file object is still open, because f is not touched again
    // after its close.
    const std::wstring wide(f->name, static_cast<size_t>(f->nameLength));
    const std::string path(wide.begin(), wide.end());
    f->close(f);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // The mask drops the file-type bits of st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    /* the same name again (same node, same second): refused, the file left as it is */
    QovIoeFile* again =
        openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), k.h->defaultJournal, 7, true, 1);
    // Both outcomes pass. A null result means the second call fell in the same second and met the
    // existing file; otherwise the name must differ, and the extra file has to be removed or the
    // final rmdir would find the directory occupied.
    if (again != nullptr) {
        /* the clock moved on to the next second: another name */
        EXPECT_NE(std::wstring(again->name, static_cast<size_t>(again->nameLength)), wide);
        const std::wstring w2(again->name, static_cast<size_t>(again->nameLength));
        again->close(again);
        unlink(std::string(w2.begin(), w2.end()).c_str());
    }
    unlink(path.c_str());
    /* a link planted under the name is not followed */
    const std::string target = dir + "/target";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    GridFunctionSlots t{};
    // A clock fixed at 0 makes the name predictable: workFileName below and openfileOutput after
    // it get the same second, node 1, kind 7 and general flag, so the link sits exactly where the
    // open will look.
    t.clockMs = [] { return static_cast<int64_t>(0); };
    gridstuff = &t;
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    const int64_t n = workFileName(prefix.c_str(), static_cast<int32_t>(prefix.size()), true, 1, 0, getpid(), 7, name);
    unlink(path.c_str());
    const std::string planted(name, name + n);
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    EXPECT_EQ(openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), k.h->defaultJournal, 7, true, 1),
              nullptr);
    // The target never existed, so the link dangles. An open that followed it would have created
    // the target, which this check would then find.
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing was created through the link";
    // The pointer refers to a local of this test and must not outlive it.
    gridstuff = nullptr;
    unlink(planted.c_str());
    rmdir(dir.c_str());
    k.h->qovExtensionRelease(k.h, reinterpret_cast<ExtensionRec*>(ioe));
}

// Runs the same paths through CheckIOErr, which takes a narrow path and the node record, and
// through QovTwvCheckIOErrQOV, which takes a wide path and separate arguments. Status and reported
// message have to agree, so a change to one entry must be carried to the other.
TEST(WorkFiles, AFailedOpenIsProbedDirectoryFirstThenThePathItself) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    GridFunctionSlots t{};
    t.clockMs = [] { return static_cast<int64_t>(7000); };
    t.hostName = [](char* out, int32_t cap) -> QovStatus {
        snprintf(out, static_cast<size_t>(cap), "node3");
        return QOV_OK;
    };
    gridstuff = &t;
    char tmpl[] = "/tmp/ostrel-probe-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string file = dir + "/present";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    NodeState ns{};
    ns.taskJnl = k.h->defaultJournal;
    ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ns.ioe, nullptr);
    QOVLangService* ls = k.h->languageService;
    // CheckIOErr is handed narrow paths and depends on this converter; the end of the test takes
    // it away to show that.
    ns.toWide = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(ns.toWide, nullptr);
    struct Case {
        const char* what;
        int32_t runType;
        std::string path;
        int32_t kind;
        bool ok;
        int32_t message; /* the probe's report, 0 none */
    };
    // The rows of kind 0 name a file, those of kind 1 a directory. The order of the probes shows
    // in the third row: both the file and its directory are missing, yet the report is 623 for the
    // directory and not 621 for the file. An empty path counts as success and reports nothing.
    const Case cases[] = {
        {"a file that is there", OSTREL_TASK_QUERY, file, 0, true, 0},
        {"a missing file in a directory that is there", OSTREL_TASK_QUERY, dir + "/absent", 0, false, 621},
        {"a file in a missing directory", OSTREL_TASK_QUERY, dir + "/gone/absent", 0, false, 623},
        {"a directory a writing run can use", OSTREL_TASK_PRICE, dir, 1, true, 0},
        {"a missing directory", OSTREL_TASK_PRICE, dir + "/gone", 1, false, 623},
        {"no path", OSTREL_TASK_QUERY, "", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ns.options.runType = c.runType;
        QOVJournal* j = k.h->defaultJournal;
        // The journal is shared by all rows, so a row is judged by the lines added since this
        // mark, not by the total.
        const int64_t before = j->lineCount(j);
        const QovStatus st = CheckIOErr(&ns, c.path.c_str(), static_cast<int32_t>(c.path.size()), c.kind);
        EXPECT_EQ(st == QOV_OK, c.ok) << std::hex << st;
        if (c.message != 0) {
            EXPECT_GT(j->lineCount(j), before);
            EXPECT_EQ(j->lastStatus(j), qovtwvMessageStatus(c.message));
        } else {
            EXPECT_EQ(j->lineCount(j), before) << "nothing reported";
        }
        /* the pricing and data-set code's entry, with no node record, examines the path alike */
        const std::wstring wide(c.path.begin(), c.path.end());
        // The wide entry has no run type to look at. A query run is passed as a pointer to a
        // nonzero flag, a writing run as a null pointer.
        const uint8_t readOnly = c.runType == OSTREL_TASK_QUERY ? 1 : 0;
        const int64_t mid = j->lineCount(j);
        const QovStatus st2 = QovTwvCheckIOErrQOV(ns.ioe, j, wide.c_str(), static_cast<int32_t>(wide.size()), c.kind,
                                                  readOnly != 0 ? &readOnly : nullptr);
        EXPECT_EQ(st2, st) << std::hex << st2;
        if (c.message != 0) EXPECT_EQ(j->lastStatus(j), qovtwvMessageStatus(c.message));
        else EXPECT_EQ(j->lineCount(j), mid);
    }
    EXPECT_EQ(QovTwvCheckIOErrQOV(nullptr, k.h->defaultJournal, L"/x", 2, 0, nullptr), QOV_S_BADARG)
        << "no file service";
    /* the writing run's probe file went again; the file that was there stays */
    std::vector<std::string> left;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') left.push_back(e->d_name);
        closedir(d);
    }
    // A single expected entry also means that the order in which readdir returns names does not
    // matter.
    EXPECT_EQ(left, std::vector<std::string>{"present"});
    /* a narrow path needs the node's transcoder */
    ns.toWide->destroy(ns.toWide);
    ns.toWide = nullptr;
    // The first row accepted this very path, so the refusal comes from the absent converter and
    // not from the file.
    EXPECT_EQ(CheckIOErr(&ns, file.c_str(), static_cast<int32_t>(file.size()), 0), QOV_S_BADARG);
    unlink(file.c_str());
    rmdir(dir.c_str());
    k.h->qovExtensionRelease(k.h, reinterpret_cast<ExtensionRec*>(ns.ioe));
    gridstuff = nullptr;
}

// The figures are cut, not rounded. In the last row 104858 free blocks of 1024 bytes are 102.4 MB,
// giving 102, and the 943718 others are 921.6 MB, giving 921. Used space is thus worked out from
// the blocks: 1024 - 102 would give 922. The share of 89.99 percent becomes 89. With no blocks
// there is nothing to divide by, and 100 is expected.
TEST(WorkFiles, FileSystemFiguresInMegabytes) {
    const struct {
        uint64_t bs, blocks, free;
        uint64_t cap, avail, used;
        int32_t pct;
    } cases[] = {
        {4096, 262144, 131072, 1024, 512, 512, 50},
        {4096, 0, 0, 0, 0, 0, 100},
        {4096, 262144, 262144, 1024, 1024, 1024, 100},
        {1024, 1048576, 104858, 1024, 102, 921, 89},
    };
    for (const auto& c : cases) {
        const FileSystemUse u = fileSystemUse(c.bs, c.blocks, c.free);
        EXPECT_EQ(u.capacityMb, c.cap);
        EXPECT_EQ(u.availableMb, c.avail);
        EXPECT_EQ(u.usedMb, c.used);
        EXPECT_EQ(u.utilPct, c.pct);
    }
}

/* ------------------------------------------------------ Grid job identifier */

/* The command file as a test gives it: its bytes, or the failure of its open or its read. */
struct CmdFile {
    std::string bytes;
    // Both default to success, so a row that gives just the bytes describes a file that opens and
    // reads normally.
    QovStatus open = QOV_OK, read = QOV_OK;
};
CmdFile gCmd;
std::wstring gOpened, gCaller;

// Frees the object made by cmdOpen; the pointer is dead afterwards.
QovStatus cmdClose(QovIoeFile* f) {
    delete f;
    return QOV_OK;
}
QovStatus cmdRead(QovIoeFile*, void* buf, int64_t len, int64_t* got) {
    *got = 0;
    // The count is already 0 here, so a failing read never leaves a stale length with the caller.
    if (gCmd.read != QOV_OK) return gCmd.read;
    // No position is kept: a second read would deliver the same bytes from the start again.
    const int64_t n = std::min<int64_t>(len, static_cast<int64_t>(gCmd.bytes.size()));
    memcpy(buf, gCmd.bytes.data(), static_cast<size_t>(n));
    *got = n;
    // A short read returns QOVIOE_S_TRUNC although its bytes are valid. Rows with a small file
    // still expect QOV_OK, so the code under test must accept this status as data.
    return n < len ? QOVIOE_S_TRUNC : QOV_OK;
}
QovStatus cmdOpen(QovIoeExt*, const QOVChar* path, int64_t len, const QOVChar* caller, const QovIoeOpenParams*,
                  QOVJournal*, QovIoeFile** out) {
    // Recorded before the failure check, so the path and caller can be verified for rows whose
    // open fails too.
    gOpened.assign(path, static_cast<size_t>(len));
    gCaller = caller != nullptr ? caller : L"";
    *out = nullptr;
    if (gCmd.open != QOV_OK) return gCmd.open;
    // Members other than close and read stay zero, so code that starts using another method of the
    // file needs it supplied here.
    auto* f = new QovIoeFile{};
    f->close = cmdClose;
    f->read = cmdRead;
    *out = f;
    return QOV_OK;
}

// Joins the journal lines from the given index on, each ended by a newline; a line that cannot be
// fetched is left out.
std::wstring journalLines(QOVJournal* j, int64_t from) {
    std::wstring all;
    for (int64_t i = from; i < j->lineCount(j); ++i) {
        int32_t level = 0;
        const QOVChar* text = nullptr;
        int64_t n = 0;
        if (j->lineAt(j, i, &level, &text, &n) == QOV_OK) all.append(text, static_cast<size_t>(n)).append(L"\n");
    }
    return all;
}

TEST(JobId, TheFifthArgumentOfTheCommandFileReadOnceThroughTheFileService) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    GridFunctionSlots t{};
    t.hostName = [](char* out, int32_t cap) -> QovStatus {
        snprintf(out, static_cast<size_t>(cap), "node3");
        return QOV_OK;
    };
    gridstuff = &t;
    QovIoeExt* real = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(real, nullptr);
    // A copy of the real service with just its open replaced. The loaded one stays unchanged and
    // is the one released at the end.
    QovIoeExt fake = *real;
    fake.open = cmdOpen;
    NodeState ns{};
    ns.taskJnl = k.h->defaultJournal;
    ns.ioe = &fake;
    ns.ownRank = 2;
    /* the four arguments before the job id, each ended by its NUL */
    std::string args;
    for (const char* a : {"ostrel", "head", "5100", "ostrelx"}) args.append(a).push_back('\0');
    // Forty j characters come back as 32. The 1100 x characters fill the 1024 bytes read without a
    // single NUL, so no fifth argument is found. A locked file is no failure: the id is "unknown",
    // and it is reported just in a probing run. Another open failure is reported in a normal run
    // as well and its own status returned, while a read failure is logged with its status but
    // returned as 0x803FC009. The 31 bytes in the notes are 7 + 5 + 5 + 8 for the four arguments
    // plus 6 for JOB42, NULs included.
    struct Case {
        const char* what;
        CmdFile file;
        uint32_t modeFlags;
        bool general;
        QovStatus result;
        const char* jobId;
        std::vector<const wchar_t*> lines; /* in the journal, in order */
    } cases[] = {
        {"five arguments", {args + std::string("JOB42\0", 6)}, 0, false, QOV_OK, "JOB42", {}},
        {"a job id past 32 bytes is cut",
         {args + std::string(40, 'j') + std::string(1, '\0')},
         0,
         false,
         QOV_OK,
         "jjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjj",
         {}},
        {"four arguments", {args}, 0, false, 0x803FC009u, "", {}},
        {"the fifth argument beyond the 1024 bytes read",
         {std::string(1100, 'x') + std::string(1, '\0') + args + "J"},
         0,
         false,
         0x803FC009u,
         "",
         {}},
        {"the notes of a probing run on a worker",
         {args + std::string("JOB42\0", 6)},
         OSTREL_MODE_PROBE_DETAIL,
         false,
         QOV_OK,
         "JOB42",
         {L"DEBUG: The cmdline file for this ostrel job on worker 2 is '/proc/",
          L"DEBUG: The read operation of the command file returned 31 bytes on worker 2.",
          L"DEBUG: The cmdline file contents for the EXEC_FILE item on worker 2 is 'ostrel'.",
          L"DEBUG: The cmdline file contents for the JOB_ID item on worker 2 is 'JOB42'."}},
        {"a locked command file", {"", QOVIOE_S_FILE_LOCKED}, 0, false, QOV_OK, "unknown", {}},
        {"a locked command file in a probing run on the root node",
         {"", QOVIOE_S_FILE_LOCKED},
         OSTREL_MODE_PROBE_DETAIL,
         true,
         QOV_OK,
         "unknown",
         {L"A failure occurred attempting to open the command file on the root node: file=0x0000000000000000, "
          L"rc=0x80BFE807."}},
        {"a command file that cannot be opened",
         {"", QOVIOE_S_NO_PRIV},
         0,
         false,
         QOVIOE_S_NO_PRIV,
         "",
         {L"A failure occurred attempting to open the command file on worker 2: file=0x0000000000000000, "
          L"rc=0x80BFE803."}},
        {"a command file that cannot be read",
         {"", QOV_OK, QOVIOE_S_GENERIC},
         0,
         true,
         0x803FC009u,
         "",
         {L"A failure occurred attempting to read the command file on the root node: rc=0x80BFE808."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gCmd = c.file;
        ns.options.modeFlags = c.modeFlags;
        // Decides the wording of the reports: "the root node" when set, otherwise "worker 2" from
        // ownRank.
        ns.isGeneral = c.general ? 1 : 0;
        QOVJournal* j = k.h->defaultJournal;
        const int64_t before = j->lineCount(j);
        char out[OSTREL_JOBID_MAX + 1];
        // The filler makes an untouched buffer visible: failing rows expect an empty string, which
        // has to be written by the function itself.
        memset(out, '?', sizeof out);
        EXPECT_EQ(getJobIdFromCmdLine(&ns, out, sizeof out), c.result);
        EXPECT_STREQ(out, c.jobId);
        EXPECT_EQ(gOpened, L"/proc/" + std::to_wstring(getpid()) + L"/cmdline");
        EXPECT_EQ(gCaller, L"getJobIdFromCmdLine");
        const std::wstring lines = journalLines(j, before);
        size_t at = 0;
        for (const wchar_t* l : c.lines) {
            const size_t found = lines.find(l, at);
            EXPECT_NE(found, std::wstring::npos) << std::string(l, l + wcslen(l)) << "\nin\n"
                                                 << std::string(lines.begin(), lines.end());
            // The next search starts from this match, which enforces the order of the lines. After
            // a miss the position stays, so the remaining lines are still checked.
            if (found != std::wstring::npos) at = found;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(lines, L"") << "nothing reported";
        }
    }
    k.h->qovExtensionRelease(k.h, reinterpret_cast<ExtensionRec*>(real));
    gridstuff = nullptr;
}

// The result picks the message and the kind picks its wording. The value 7 shows that a nonzero
// result other than -1 and -2 is reported as lack of memory. An unexpected kind gets a message of
// its own that names the number, even with result -1.
TEST(DiskCache, EachFailureOfTheCacheIsReportedForItsKind) {
    qovt::Kernel k;
    QOVJournal* j = k.h->defaultJournal;
    const struct {
        int32_t result, kind;
        const wchar_t* line; /* nullptr: nothing reported */
    } cases[] = {
        {0, 1, nullptr},
        {-2, 1, L"There was not enough space on disk to hold the scenario pricing results."},
        {-2, 2, L"There was not enough space on disk to hold the mitigation data."},
        {-1, 1, L"The utility file '/u/scen.utl' could not be opened for scenario pricing."},
        {-1, 2, L"The utility file '/u/scen.utl' could not be opened for mitigation data."},
        {7, 1, L"There is not enough memory for scenario pricing."},
        {7, 2, L"There is not enough memory for mitigation data."},
        {-1, 3, L"The disk caching function received an unexpected type: 3."},
    };
    for (const auto& c : cases) {
        // Folds both values into one number for the trace: result -2 with kind 1 shows as -19,
        // result 7 with kind 2 as 72.
        SCOPED_TRACE(c.result * 10 + c.kind);
        const int64_t before = j->lineCount(j);
        reportAllocWithDiskCacheError(c.result, j, c.kind, "/u/scen.utl");
        const std::wstring lines = journalLines(j, before);
        if (c.line == nullptr) {
            EXPECT_EQ(lines, L"");
        } else {
            EXPECT_NE(lines.find(c.line), std::wstring::npos) << std::string(lines.begin(), lines.end());
            // Exactly one line per failure, so a second message added to the function would fail
            // here.
            EXPECT_EQ(j->lineCount(j), before + 1);
        }
    }
    // Nothing can be compared here; the call passes by returning without touching the null
    // journal.
    reportAllocWithDiskCacheError(-1, nullptr, 1, "/u/scen.utl"); /* no journal: nothing to report to */
}

}  // namespace
