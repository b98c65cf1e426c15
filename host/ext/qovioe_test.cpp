/*
** Tests of qovioe on a temporary tree: byte streams in every access mode,
** positioning, path operations, directory listing, statuses of failures
** and the status texts.
*/
#include "qov/ext/qovioe.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class Ioe : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovIoeExt* x = nullptr;
    std::string root;

    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        char tmpl[] = "/tmp/qovioeXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root, ec);
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }

    std::wstring path(const std::string& rel) { return W(root + "/" + rel); }

    QovIoeOpenParams params(int32_t access) {
        QovIoeOpenParams p{};
        EXPECT_EQ(x->defaultParams(x, &p), QOV_OK);
        p.access = access;
        return p;
    }

    /* Open rel with an access code; the status, and the object through *f. */
    QovStatus open(const std::string& rel, int32_t access, QovIoeFile** f) {
        QovIoeOpenParams p = params(access);
        std::wstring w = path(rel);
        return x->open(x, w.c_str(), static_cast<int64_t>(w.size()), L"test", &p, nullptr, f);
    }

    void writeFile(const std::string& rel, int32_t access, const std::string& bytes) {
        QovIoeFile* f = nullptr;
        ASSERT_EQ(open(rel, access, &f), QOV_OK);
        EXPECT_EQ(f->write(f, bytes.data(), static_cast<int64_t>(bytes.size())), QOV_OK);
        EXPECT_EQ(f->close(f), QOV_OK);
    }

    std::string readFile(const std::string& rel) {
        QovIoeFile* f = nullptr;
        if (open(rel, QOVIOE_ACC_READ, &f) != QOV_OK) return "<cannot open>";
        char buf[256];
        int64_t got = 0;
        f->read(f, buf, sizeof buf, &got);
        f->close(f);
        return std::string(buf, static_cast<size_t>(got));
    }
};

TEST_F(Ioe, ReadsGiveWholeRequestThenPartialThenEndOfData) {
    writeFile("f.bin", QOVIOE_ACC_WRITE, "hello world");
    QovIoeFile* f = nullptr;
    ASSERT_EQ(open("f.bin", QOVIOE_ACC_READ, &f), QOV_OK);
    EXPECT_EQ(std::wstring(f->name, f->nameLength), path("f.bin"));
    EXPECT_EQ(std::wstring(f->callerName), L"test");
    EXPECT_EQ(f->recordLength, QOVIOE_RECLEN_DEFAULT);
    int64_t size = -1;
    EXPECT_EQ(f->size(f, &size), QOV_OK);
    EXPECT_EQ(size, 11);
    char buf[32] = {};
    int64_t got = -1;
    EXPECT_EQ(f->read(f, buf, 5, &got), QOV_OK);
    EXPECT_EQ(std::string(buf, got), "hello");
    EXPECT_EQ(f->read(f, buf, 32, &got), QOVIOE_S_TRUNC);
    EXPECT_EQ(std::string(buf, got), " world");
    EXPECT_EQ(f->read(f, buf, 32, &got), QOV_S_EOD);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(f->write(f, "x", 1), QOVIOE_S_NO_WRITE);
    EXPECT_EQ(f->read(f, buf, -1, &got), QOVIOE_S_INVALID_DATA_L);
    EXPECT_EQ(f->close(f), QOV_OK);
}

TEST_F(Ioe, SizeRequestThenRewindKeepsTheSizeInTheHolder) {
    writeFile("f.bin", QOVIOE_ACC_WRITE, "0123456789");
    QovIoeFile* f = nullptr;
    ASSERT_EQ(open("f.bin", QOVIOE_ACC_READ, &f), QOV_OK);
    char buf[4];
    int64_t got = 0;
    ASSERT_EQ(f->read(f, buf, 4, &got), QOV_OK);
    int64_t holder = 0;
    EXPECT_EQ(f->position(f, QOVIOE_POS_SIZE, &holder), QOV_OK);
    EXPECT_EQ(holder, 10);
    EXPECT_EQ(f->position(f, QOVIOE_POS_START, &holder), QOV_OK);
    EXPECT_EQ(holder, 10) << "request 1 must leave the holder as it is";
    ASSERT_EQ(f->read(f, buf, 4, &got), QOV_OK);
    EXPECT_EQ(std::string(buf, 4), "0123");

    holder = 7;
    EXPECT_EQ(f->position(f, QOVIOE_POS_SET, &holder), QOV_OK);
    EXPECT_EQ(f->position(f, QOVIOE_POS_CURRENT, &holder), QOV_OK);
    EXPECT_EQ(holder, 7);
    EXPECT_EQ(f->read(f, buf, 4, &got), QOVIOE_S_TRUNC);
    EXPECT_EQ(std::string(buf, got), "789");
    holder = -1;
    EXPECT_EQ(f->position(f, QOVIOE_POS_SET, &holder), QOVIOE_S_BDPOS);
    EXPECT_EQ(f->position(f, 9, &holder), QOVIOE_S_BAD_PARAMETER);
    EXPECT_EQ(f->position(f, QOVIOE_POS_SIZE, nullptr), QOVIOE_S_BAD_PARAMETER);
    EXPECT_EQ(f->close(f), QOV_OK);
}

TEST_F(Ioe, AppendModeKeepsEveryRecordAndWriteModeTruncates) {
    writeFile("trace", QOVIOE_ACC_APPEND, "first\n");
    writeFile("trace", QOVIOE_ACC_APPEND, "second\n");
    EXPECT_EQ(readFile("trace"), "first\nsecond\n");

    QovIoeFile* f = nullptr;
    ASSERT_EQ(open("trace", QOVIOE_ACC_APPEND, &f), QOV_OK);
    EXPECT_EQ(f->writeAt(f, 0, "X", 1), QOVIOE_S_INVALID_AP);
    char buf[4];
    int64_t got = 0;
    EXPECT_EQ(f->read(f, buf, 4, &got), QOVIOE_S_INVALID_AP);
    EXPECT_EQ(f->close(f), QOV_OK);
    EXPECT_EQ(readFile("trace"), "first\nsecond\n");

    writeFile("trace", QOVIOE_ACC_WRITE, "new");
    EXPECT_EQ(readFile("trace"), "new");
}

TEST_F(Ioe, ReadWriteModeWritesAndReadsAtOffsets) {
    writeFile("rw", QOVIOE_ACC_READWRITE, "0123456789");
    QovIoeFile* f = nullptr;
    ASSERT_EQ(open("rw", QOVIOE_ACC_READWRITE, &f), QOV_OK);
    EXPECT_EQ(f->writeAt(f, 3, "xy", 2), QOV_OK);
    EXPECT_EQ(f->writeAt(f, 12, "z", 1), QOV_OK);   /* beyond the end: a hole of zeros */
    char buf[16] = {};
    int64_t got = 0;
    EXPECT_EQ(f->readAt(f, 0, buf, 13, &got), QOV_OK);
    EXPECT_EQ(std::string(buf, got), std::string("012xy56789\0\0z", 13));
    EXPECT_EQ(f->readAt(f, 13, buf, 1, &got), QOV_S_EOD);
    EXPECT_EQ(f->writeAt(f, -1, "z", 1), QOVIOE_S_INVALID_DATA_L);
    int64_t pos = -1;
    EXPECT_EQ(f->position(f, QOVIOE_POS_CURRENT, &pos), QOV_OK);
    EXPECT_EQ(pos, 0) << "positioned reads and writes leave the position";
    EXPECT_EQ(f->flush(f), QOV_OK);
    EXPECT_EQ(f->close(f), QOV_OK);

    ASSERT_EQ(open("w", QOVIOE_ACC_WRITE, &f), QOV_OK);
    EXPECT_EQ(f->read(f, buf, 1, &got), QOVIOE_S_INVALID_AP);
    EXPECT_EQ(f->close(f), QOV_OK);
}

TEST_F(Ioe, CreatedFilesArePrivateAndWriteModesRefuseLinks) {
    const int32_t creating[] = {QOVIOE_ACC_APPEND, QOVIOE_ACC_WRITE, QOVIOE_ACC_READWRITE};
    for (int32_t access : creating) {
        std::string name = "new" + std::to_string(access);
        writeFile(name, access, "x");
        struct stat sb {};
        ASSERT_EQ(stat((root + "/" + name).c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0600u) << "access " << access;

        writeFile("target", QOVIOE_ACC_WRITE, "kept");
        std::string link = root + "/link" + std::to_string(access);
        ASSERT_EQ(symlink((root + "/target").c_str(), link.c_str()), 0);
        QovIoeFile* f = nullptr;
        EXPECT_EQ(open("link" + std::to_string(access), access, &f), QOVIOE_S_INVALID_PATH);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(readFile("target"), "kept");
    }
}

TEST_F(Ioe, FailedOpensGiveTheirStatus) {
    ASSERT_EQ(mkdir((root + "/dir").c_str(), 0700), 0);
    struct Case {
        std::wstring path;
        int64_t len;        /* 0: NUL-terminated */
        int32_t access;
        QovStatus expected;
    };
    const std::wstring longName = path(std::string(5000, 'n'));
    const std::wstring longComponent = path(std::string(300, 'n'));
    const std::wstring nulInside = path("a") + L'\0' + L"b";
    const std::wstring surrogate = path("a") + static_cast<wchar_t>(0xD800);
    const Case cases[] = {
        {path("missing"), 0, QOVIOE_ACC_READ, QOVIOE_S_FILE_NOT_FOUND},
        {path("nodir/f"), 0, QOVIOE_ACC_WRITE, QOVIOE_S_DIR_NOT_FOUND},
        {path("nodir/f"), 0, QOVIOE_ACC_READ, QOVIOE_S_DIR_NOT_FOUND},
        {path("dir"), 0, QOVIOE_ACC_READ, QOVIOE_S_DIR_AS_FILE},
        {path("dir"), 0, QOVIOE_ACC_WRITE, QOVIOE_S_DIR_AS_FILE},
        {L"", 0, QOVIOE_ACC_READ, QOVIOE_S_BAD_FILENAME},
        {nulInside, static_cast<int64_t>(nulInside.size()), QOVIOE_ACC_WRITE, QOVIOE_S_BAD_FILENAME},
        {surrogate, 0, QOVIOE_ACC_WRITE, QOVIOE_S_BAD_FILENAME},
        {longName, 0, QOVIOE_ACC_WRITE, QOVIOE_S_PATH_TOO_LONG},
        {longComponent, 0, QOVIOE_ACC_WRITE, QOVIOE_S_PATH_TOO_LONG},
    };
    for (const Case& c : cases) {
        QovIoeOpenParams p = params(c.access);
        QovIoeFile* f = reinterpret_cast<QovIoeFile*>(1);
        EXPECT_EQ(x->open(x, c.path.c_str(), c.len, L"t", &p, nullptr, &f), c.expected)
            << "path of " << c.path.size() << " characters, access " << c.access;
        EXPECT_EQ(f, nullptr);
    }
    EXPECT_EQ(access((root + "/a").c_str(), F_OK), -1) << "nothing created under a cut name";

    struct ParamCase {
        QovIoeOpenParams p;
        QovStatus expected;
    };
    QovIoeOpenParams base = params(QOVIOE_ACC_WRITE);
    ParamCase pcases[] = {{base, QOVIOE_S_INVALID_OPENMODE}, {base, QOVIOE_S_INVALID_OPENMODE},
                          {base, QOVIOE_S_BAD_FLAGS},        {base, QOVIOE_S_BAD_FLAGS},
                          {base, QOVIOE_S_BAD_RECFM},        {base, QOVIOE_S_BAD_RECFM}};
    pcases[0].p.access = 4;
    pcases[1].p.access = -1;
    pcases[2].p.flags = 0x4;
    pcases[3].p.fixedLength = 2;
    pcases[4].p.recordLength = 0;
    pcases[5].p.recordLength = QOVIOE_RECLEN_MAX + 1;
    std::wstring w = path("p");
    for (const ParamCase& c : pcases) {
        QovIoeFile* f = nullptr;
        EXPECT_EQ(x->open(x, w.c_str(), 0, L"t", &c.p, nullptr, &f), c.expected);
        EXPECT_EQ(f, nullptr);
    }
    EXPECT_EQ(access((root + "/p").c_str(), F_OK), -1);
}

TEST_F(Ioe, PermissionDeniedIsAuthorizationStatus) {
    if (geteuid() == 0) {
        /* Root bypasses file permissions: the case runs again under a spare uid. */
        EXPECT_EQ(qovt::runTestsUnprivileged("Ioe.PermissionDeniedIsAuthorizationStatus"), 0);
        return;
    }
    writeFile("secret", QOVIOE_ACC_WRITE, "x");
    ASSERT_EQ(chmod((root + "/secret").c_str(), 0), 0);
    ASSERT_EQ(mkdir((root + "/ro").c_str(), 0500), 0);
    QovIoeFile* f = nullptr;
    EXPECT_EQ(open("secret", QOVIOE_ACC_READ, &f), QOVIOE_S_NO_PRIV);
    EXPECT_EQ(open("ro/new", QOVIOE_ACC_WRITE, &f), QOVIOE_S_NO_PRIV);
    std::wstring sub = path("ro/sub");
    EXPECT_EQ(x->makeDir(x, sub.c_str(), 0), QOVIOE_S_NO_PRIV);
}

TEST_F(Ioe, PathOperations) {
    writeFile("f", QOVIOE_ACC_WRITE, "12345");
    std::wstring f = path("f"), sub = path("sub"), moved = path("sub/g"), missing = path("missing");
    EXPECT_EQ(x->pathTest(x, f.c_str(), 0), QOV_OK);
    EXPECT_EQ(x->pathTest(x, missing.c_str(), 0), QOVIOE_S_FILE_NOT_FOUND);
    std::wstring deep = path("missing/deeper");
    EXPECT_EQ(x->pathTest(x, deep.c_str(), 0), QOVIOE_S_FILE_NOT_FOUND);

    EXPECT_EQ(x->makeDir(x, sub.c_str(), 0), QOV_OK);
    EXPECT_EQ(x->makeDir(x, sub.c_str(), 0), QOVIOE_S_FILE_EXISTS);
    std::wstring orphan = path("missing/sub");
    EXPECT_EQ(x->makeDir(x, orphan.c_str(), 0), QOVIOE_S_DIR_NOT_FOUND);

    EXPECT_EQ(x->rename(x, f.c_str(), 0, moved.c_str(), 0), QOV_OK);
    EXPECT_EQ(x->pathTest(x, f.c_str(), 0), QOVIOE_S_FILE_NOT_FOUND);
    EXPECT_EQ(readFile("sub/g"), "12345");
    EXPECT_EQ(x->rename(x, missing.c_str(), 0, f.c_str(), 0), QOVIOE_S_FILE_NOT_FOUND);
    EXPECT_EQ(x->rename(x, moved.c_str(), 0, orphan.c_str(), 0), QOVIOE_S_DIR_NOT_FOUND);

    int64_t v = -1;
    EXPECT_EQ(x->pathInfo(x, moved.c_str(), 0, QOVIOE_INFO_SIZE, &v), QOV_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(x->pathInfo(x, sub.c_str(), 0, QOVIOE_INFO_KIND, &v), QOV_OK);
    EXPECT_EQ(v, QOVIOE_KIND_DIR);
    struct stat sb {};
    ASSERT_EQ(stat((root + "/sub/g").c_str(), &sb), 0);
    EXPECT_EQ(x->pathInfo(x, moved.c_str(), 0, QOVIOE_INFO_MTIME, &v), QOV_OK);
    EXPECT_EQ(v / 1000, static_cast<int64_t>(sb.st_mtim.tv_sec));
    EXPECT_EQ(x->pathInfo(x, missing.c_str(), 0, QOVIOE_INFO_SIZE, &v), QOVIOE_S_FILE_NOT_FOUND);
    EXPECT_EQ(x->pathInfo(x, moved.c_str(), 0, 99, &v), QOVIOE_S_BAD_PARAMETER);

    EXPECT_EQ(x->remove(x, sub.c_str(), 0), QOVIOE_S_NOT_EMPTY);
    EXPECT_EQ(x->remove(x, moved.c_str(), 0), QOV_OK);
    EXPECT_EQ(x->remove(x, sub.c_str(), 0), QOV_OK);
    EXPECT_EQ(x->remove(x, sub.c_str(), 0), QOVIOE_S_FILE_NOT_FOUND);
    EXPECT_EQ(x->remove(x, L"", 0), QOVIOE_S_BAD_FILENAME);
}

TEST_F(Ioe, RemovingALinkKeepsItsTarget) {
    ASSERT_EQ(mkdir((root + "/keep").c_str(), 0700), 0);
    writeFile("keep/file", QOVIOE_ACC_WRITE, "x");
    ASSERT_EQ(symlink((root + "/keep").c_str(), (root + "/link").c_str()), 0);
    std::wstring link = path("link");
    EXPECT_EQ(x->remove(x, link.c_str(), 0), QOV_OK);
    EXPECT_EQ(readFile("keep/file"), "x");
}

TEST_F(Ioe, ComposeAndSplit) {
    struct Compose {
        const wchar_t* dir;
        const wchar_t* name;
        const wchar_t* expected;
    };
    const Compose composes[] = {
        {L"/tmp", L"x", L"/tmp/x"}, {L"/tmp/", L"x", L"/tmp/x"}, {L"", L"x", L"x"}, {L"a/b", L"c.d", L"a/b/c.d"},
    };
    for (const Compose& c : composes) {
        QOVChar* out = nullptr;
        int64_t n = -1;
        ASSERT_EQ(x->compose(x, c.dir, 0, c.name, 0, &out, &n), QOV_OK);
        EXPECT_EQ(std::wstring(out), c.expected);
        EXPECT_EQ(n, static_cast<int64_t>(wcslen(c.expected)));
        EXPECT_EQ(x->freePath(x, out), QOV_OK);
    }
    QOVChar* out = nullptr;
    int64_t n = 0;
    EXPECT_EQ(x->compose(x, L"/tmp", 0, L"", 0, &out, &n), QOVIOE_S_BAD_FILENAME);
    EXPECT_EQ(x->compose(x, L"/tm\0p", 5, L"x", 0, &out, &n), QOVIOE_S_BAD_FILENAME);
    EXPECT_EQ(out, nullptr);

    struct Split {
        const wchar_t* path;
        const wchar_t* dir;
        const wchar_t* name;
    };
    const Split splits[] = {
        {L"/tmp/qovutl_abc", L"/tmp", L"qovutl_abc"}, {L"a/b/c", L"a/b", L"c"}, {L"/c", L"/", L"c"},
        {L"c", L".", L"c"}, {L"a/b/", L"a", L"b"}, {L"/", L"/", L""},
    };
    for (const Split& s : splits) {
        QOVChar* d = nullptr;
        QOVChar* nm = nullptr;
        int64_t dn = -1, nn = -1;
        ASSERT_EQ(x->split(x, s.path, 0, &d, &dn, &nm, &nn), QOV_OK) << std::wstring(s.path).size();
        EXPECT_EQ(std::wstring(d, dn), s.dir);
        EXPECT_EQ(std::wstring(nm, nn), s.name);
        EXPECT_EQ(d[dn], 0);
        EXPECT_EQ(nm[nn], 0);
        x->freePath(x, d);
        x->freePath(x, nm);
    }
    QOVChar* d = nullptr;
    QOVChar* nm = nullptr;
    int64_t dn = 0, nn = 0;
    EXPECT_EQ(x->split(x, L"", 0, &d, &dn, &nm, &nn), QOVIOE_S_BAD_FILENAME);
    EXPECT_EQ(x->split(x, L"a/b", 0, nullptr, &dn, &nm, &nn), QOVIOE_S_BAD_PARAMETER);
}

TEST_F(Ioe, DirectoryListsEntriesWithKindsWithoutFollowingLinks) {
    writeFile("a", QOVIOE_ACC_WRITE, "1");
    writeFile("b", QOVIOE_ACC_WRITE, "2");
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0700), 0);
    ASSERT_EQ(symlink((root + "/d").c_str(), (root + "/l").c_str()), 0);
    std::wstring r = W(root);
    QovIoeDir* d = nullptr;
    ASSERT_EQ(x->openDir(x, r.c_str(), 0, L"t", nullptr, &d), QOV_OK);
    std::map<std::wstring, int32_t> seen;
    QOVChar buf[64];
    int64_t n = 0;
    int32_t kind = 0;
    QovStatus st;
    while ((st = d->next(d, buf, 64, &n, &kind)) == QOV_OK) seen[std::wstring(buf, n)] = kind;
    EXPECT_EQ(st, QOV_S_EOD);
    const std::map<std::wstring, int32_t> expected = {
        {L"a", QOVIOE_KIND_FILE}, {L"b", QOVIOE_KIND_FILE}, {L"d", QOVIOE_KIND_DIR}, {L"l", QOVIOE_KIND_OTHER}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(d->close(d), QOV_OK);

    std::wstring file = path("a"), missing = path("none");
    EXPECT_EQ(x->openDir(x, file.c_str(), 0, L"t", nullptr, &d), QOVIOE_S_NOT_A_DIR);
    EXPECT_EQ(x->openDir(x, missing.c_str(), 0, L"t", nullptr, &d), QOVIOE_S_DIR_NOT_FOUND);
    EXPECT_EQ(d, nullptr);
}

TEST_F(Ioe, StatusTexts) {
    struct Case {
        QovStatus st;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0x80BFE801u, L"The file was not found"},
        {0x80BFE802u, L"The directory was not found"},
        {0x80BFE80Fu, L"The record was truncated"},
        {0x80BFE812u, L"The path exceeds the maximum length"},
        {0x80BFE82Bu, L"Too many files are open in this process"},
        {0x80BFE82Cu, L"Unexpected error"},
        {0x80BFE82Fu, L"The command executed returned an error"},
    };
    for (const Case& c : cases) {
        QOVChar buf[128];
        int64_t n = -1;
        ASSERT_EQ(x->errorText(x, c.st, buf, 128, &n), QOV_OK) << std::hex << c.st;
        EXPECT_EQ(std::wstring(buf), c.text) << std::hex << c.st;
        EXPECT_EQ(n, static_cast<int64_t>(wcslen(c.text)));
    }
    QOVChar small[5];
    int64_t n = 0;
    EXPECT_EQ(x->errorText(x, 0x80BFE801u, small, 5, &n), QOV_S_TOOSMALL);
    EXPECT_EQ(std::wstring(small), L"The ");
    EXPECT_EQ(n, 22);
    EXPECT_EQ(x->errorText(x, 0, small, 5, &n), QOV_S_BADARG);
    EXPECT_EQ(x->errorText(x, QOV_S_EOD, small, 5, &n), QOV_S_BADARG);
}

}  // namespace
