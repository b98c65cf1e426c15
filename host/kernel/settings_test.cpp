/*
** Tests of the kernel's name/value store: typed round trips, the not-set,
** other-type and too-small answers, argument checks, seeding from the
** process environment, and readers running beside a writer.
*/
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace {

// Writes one setting under a NUL-terminated name: the 0 after the name is its length, which the
// store takes as "read up to the terminator". The size is in bytes for every type, text included.
QovStatus setValue(QOVHandle* h, const wchar_t* name, int32_t type, const void* v, int64_t size,
                   int32_t mode = QOV_NV_SET) {
    return h->qovNameValueSet(h, name, 0, mode, type, v, size, nullptr, nullptr);
}

QovStatus setText(QOVHandle* h, const wchar_t* name, const std::wstring& text,
                  int32_t mode = QOV_NV_SET) {
    // The size leaves the terminator out and is in bytes: "abcde" goes in as 5 * sizeof(QOVChar),
    // which is 20 where a character takes 4 bytes.
    return setValue(h, name, QOV_NV_TEXT, text.data(),
                    static_cast<int64_t>(text.size() * sizeof(QOVChar)), mode);
}

/* Read a text setting; the status goes to *st. */
std::wstring getText(QOVHandle* h, const wchar_t* name, QovStatus* st) {
    // Room for 256 characters. A longer setting would answer QOV_S_TOOSMALL and come back as an
    // empty string, so a caller must look at *st to tell a failed read from a stored empty text.
    QOVChar buf[256];
    int64_t size = sizeof buf;
    *st = h->qovNameValueGet(h, name, 0, QOV_NV_TEXT, buf, &size);
    if (*st != QOV_OK) return L"";
    // The read writes no terminator, so the length has to come from the size handed back, turned
    // from bytes into characters.
    return std::wstring(buf, static_cast<size_t>(size) / sizeof(QOVChar));
}

TEST(Settings, EveryTypeRoundTripsWithItsSize) {
    qovt::Kernel k;
    ASSERT_NE(k.h, nullptr);
    int32_t i32 = -123456;
    double dbl = 2.5e-300;
    // This is -(2^53 + 1), which a double cannot hold; a store that passed integers through a
    // double would give back ...992 and fail the comparison.
    int64_t i64 = -9007199254740993ll;
    const QOVChar text[] = L"zürich €";
    // The setting's value is the pointer itself, so the case below passes the address of this
    // variable and 8 bytes.
    void* object = &k;
    struct Case {
        const wchar_t* name;
        int32_t type;
        const void* value;
        int64_t size;
    } cases[] = {
        {L"t.int32", QOV_NV_INT32, &i32, 4},
        {L"t.double", QOV_NV_DOUBLE, &dbl, 8},
        {L"t.int64", QOV_NV_INT64, &i64, 8},
        {L"t.text", QOV_NV_TEXT, text, 8 * sizeof(QOVChar)},
        {L"t.empty", QOV_NV_TEXT, text, 0},
        {L"t.object", QOV_NV_OBJECT, &object, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        ASSERT_EQ(setValue(k.h, c.name, c.type, c.value, c.size), QOV_OK);
        EXPECT_EQ(k.h->qovNameValueExists(k.h, c.name, 0), QOV_OK);
        unsigned char buf[64];
        // The fill makes stray writes visible. The largest case is 32 bytes with 4-byte
        // characters, so buf[c.size] stays inside the 64 bytes; for the empty text it is buf[0],
        // which must still be 0xAA.
        std::memset(buf, 0xAA, sizeof buf);
        int64_t size = sizeof buf;
        ASSERT_EQ(k.h->qovNameValueGet(k.h, c.name, 0, c.type, buf, &size), QOV_OK);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::memcmp(buf, c.value, static_cast<size_t>(c.size)), 0);
        EXPECT_EQ(buf[c.size], 0xAA) << "no terminator or padding is written";
    }
}

TEST(Settings, UnsetNamesAreNotSetAndNamesAreCaseSensitive) {
    qovt::Kernel k;
    int64_t v = 7;
    ASSERT_EQ(setValue(k.h, L"Mixed.Case", QOV_NV_INT64, &v, 8), QOV_OK);
    // Two names differ only in case, one is the stored name less its last letter, which would
    // catch a prefix match, and one was never set.
    for (const wchar_t* name : {L"mixed.case", L"MIXED.CASE", L"Mixed.Cas", L"never.set"}) {
        EXPECT_EQ(k.h->qovNameValueExists(k.h, name, 0), QOV_S_NOTSET);
        int64_t out = 0, size = 8;
        EXPECT_EQ(k.h->qovNameValueGet(k.h, name, 0, QOV_NV_INT64, &out, &size), QOV_S_NOTSET);
    }
}

TEST(Settings, NameLengthCountsCharactersAndZeroMeansTerminated) {
    qovt::Kernel k;
    int64_t v = 42;
    // With length 3 only "ABC" becomes the name; the rest of the literal is ignored. That is why
    // the full "ABCDEF" is looked up below and not found.
    ASSERT_EQ(k.h->qovNameValueSet(k.h, L"ABCDEF", 3, QOV_NV_SET, QOV_NV_INT64, &v, 8, nullptr,
                                   nullptr),
              QOV_OK);
    EXPECT_EQ(k.h->qovNameValueExists(k.h, L"ABC", 0), QOV_OK);
    EXPECT_EQ(k.h->qovNameValueExists(k.h, L"ABCxyz", 3), QOV_OK);
    EXPECT_EQ(k.h->qovNameValueExists(k.h, L"ABCDEF", 0), QOV_S_NOTSET);
    // A negative length gets the not-set answer, not QOV_S_BADARG.
    EXPECT_EQ(k.h->qovNameValueExists(k.h, L"ABCDEF", -1), QOV_S_NOTSET);
}

TEST(Settings, ReadingWithAnotherTypeIsReportedNotConverted) {
    qovt::Kernel k;
    ASSERT_EQ(setText(k.h, L"num.as.text", L"12"), QOV_OK);
    int64_t i64 = 99, size = 8;
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"num.as.text", 0, QOV_NV_INT64, &i64, &size),
              QOV_S_OTHERTYPE);
    // A refused read must leave the caller's variable as it was.
    EXPECT_EQ(i64, 99);
    double d = 0;
    // The size is both input and output, so it is set afresh before a call that relies on it.
    size = 8;
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"num.as.text", 0, QOV_NV_DOUBLE, &d, &size),
              QOV_S_OTHERTYPE);
    int64_t v = 5;
    ASSERT_EQ(setValue(k.h, L"int.value", QOV_NV_INT64, &v, 8), QOV_OK);
    QovStatus st;
    getText(k.h, L"int.value", &st);
    EXPECT_EQ(st, QOV_S_OTHERTYPE);
    // The stored 5 would fit in 32 bits, yet the types must match exactly: even integer widths are
    // not converted into each other.
    int32_t i32 = 0;
    size = 4;
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"int.value", 0, QOV_NV_INT32, &i32, &size),
              QOV_S_OTHERTYPE);
}

TEST(Settings, TooSmallBufferGivesTheNeededSize) {
    qovt::Kernel k;
    ASSERT_EQ(setText(k.h, L"long.text", L"abcde"), QOV_OK);
    QOVChar buf[8] = {};
    // Room for four characters where five are stored. The refused call puts the needed size into
    // the same variable, so the next call can pass it on unchanged; buf has eight characters and
    // can take the five.
    int64_t size = 4 * sizeof(QOVChar);
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"long.text", 0, QOV_NV_TEXT, buf, &size), QOV_S_TOOSMALL);
    EXPECT_EQ(size, 5 * static_cast<int64_t>(sizeof(QOVChar)));
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"long.text", 0, QOV_NV_TEXT, buf, &size), QOV_OK);
    EXPECT_EQ(std::wstring(buf, 5), L"abcde");

    int64_t v = 1;
    ASSERT_EQ(setValue(k.h, L"wide.int", QOV_NV_INT64, &v, 8), QOV_OK);
    size = 4;
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"wide.int", 0, QOV_NV_INT64, &v, &size), QOV_S_TOOSMALL);
    EXPECT_EQ(size, 8);
    // A null buffer with size 0 is a valid way to ask for the needed size, and is not treated as a
    // bad argument.
    size = 0;
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"wide.int", 0, QOV_NV_INT64, nullptr, &size),
              QOV_S_TOOSMALL);
    EXPECT_EQ(size, 8);
}

TEST(Settings, BadArgumentsAreRefused) {
    qovt::Kernel k;
    int64_t v = 1;
    const QOVChar text[] = L"abc";
    // Each row spoils one argument and keeps the others valid, so a refusal can be traced to that
    // argument. The text of 6 bytes fails because 6 is no whole number of 4-byte characters.
    struct Case {
        const char* what;
        const QOVChar* name;
        int32_t mode;
        int32_t type;
        const void* value;
        int64_t size;
    } cases[] = {
        {"mode 2", L"x", 2, QOV_NV_INT64, &v, 8},
        {"mode 0", L"x", 0, QOV_NV_INT64, &v, 8},
        {"type 0", L"x", QOV_NV_SET, 0, &v, 8},
        {"type 6", L"x", QOV_NV_SET, 6, &v, 8},
        {"int32 of 8 bytes", L"x", QOV_NV_SET, QOV_NV_INT32, &v, 8},
        {"int64 of 4 bytes", L"x", QOV_NV_SET, QOV_NV_INT64, &v, 4},
        {"double of 0 bytes", L"x", QOV_NV_SET, QOV_NV_DOUBLE, &v, 0},
        {"text of 6 bytes", L"x", QOV_NV_SET, QOV_NV_TEXT, text, 6},
        {"text of -4 bytes", L"x", QOV_NV_SET, QOV_NV_TEXT, text, -4},
        {"null value", L"x", QOV_NV_SET, QOV_NV_INT64, nullptr, 8},
        {"null name", nullptr, QOV_NV_SET, QOV_NV_INT64, &v, 8},
        {"empty name", L"", QOV_NV_SET, QOV_NV_INT64, &v, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(k.h->qovNameValueSet(k.h, c.name, 0, c.mode, c.type, c.value, c.size, nullptr,
                                       nullptr),
                  QOV_S_BADARG)
            << c.what;
    }
    // All rows with a usable name share "x", so this one check shows that no refused call left a
    // setting behind.
    EXPECT_EQ(k.h->qovNameValueExists(k.h, L"x", 0), QOV_S_NOTSET);
    int64_t size = 8;
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"x", 0, 9, &v, &size), QOV_S_BADARG);
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"x", 0, QOV_NV_INT64, &v, nullptr), QOV_S_BADARG);
    EXPECT_EQ(k.h->qovNameValueExists(k.h, nullptr, 0), QOV_S_BADARG);
}

TEST(Settings, SetReplacesValueAndTypeInEitherMode) {
    qovt::Kernel k;
    int64_t v = 3;
    ASSERT_EQ(setValue(k.h, L"QOVNLS.QEL_SESSION_CEI", QOV_NV_INT64, &v, 8, QOV_NV_SESSION),
              QOV_OK);
    int64_t out = 0, size = 8;
    ASSERT_EQ(k.h->qovNameValueGet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_INT64, &out, &size),
              QOV_OK);
    EXPECT_EQ(out, 3);
    // The name was first set in session mode and is now set in the other. Both modes reach the
    // same entry, and the old type goes with the old value.
    ASSERT_EQ(setText(k.h, L"QOVNLS.QEL_SESSION_CEI", L"now text", QOV_NV_SET), QOV_OK);
    QovStatus st;
    EXPECT_EQ(getText(k.h, L"QOVNLS.QEL_SESSION_CEI", &st), L"now text");
    EXPECT_EQ(st, QOV_OK);
    size = 8;
    EXPECT_EQ(k.h->qovNameValueGet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_INT64, &out, &size),
              QOV_S_OTHERTYPE);
    ASSERT_EQ(setText(k.h, L"QOVNLS.QEL_SESSION_CEI", L"", QOV_NV_SESSION), QOV_OK);
    EXPECT_EQ(getText(k.h, L"QOVNLS.QEL_SESSION_CEI", &st), L"");
    // Needed beside the text check, since getText also returns an empty string when the read
    // fails.
    EXPECT_EQ(st, QOV_OK);
}

TEST(Settings, ManySettingsStayReachable) {
    qovt::Kernel k;
    constexpr int kCount = 3000;
    for (int64_t i = 0; i < kCount; ++i) {
        std::wstring name = L"bulk." + std::to_wstring(i);
        ASSERT_EQ(setValue(k.h, name.c_str(), QOV_NV_INT64, &i, 8), QOV_OK);
    }
    // Reading starts only after all 3000 writes, so an entry lost or overwritten while the store
    // grew would show up here.
    for (int64_t i = 0; i < kCount; ++i) {
        std::wstring name = L"bulk." + std::to_wstring(i);
        int64_t out = -1, size = 8;
        ASSERT_EQ(k.h->qovNameValueGet(k.h, name.c_str(), 0, QOV_NV_INT64, &out, &size), QOV_OK);
        ASSERT_EQ(out, i);
    }
}

TEST(Settings, EnvironmentIsSeededAsOsenvText) {
    // The variables are set before the kernel is made, so that its seeding finds them. In these
    // literals a hex escape swallows any hex digits after it: a letter from a to f straight after
    // one would need a split literal.
    ASSERT_EQ(setenv("TAVREL_SETTINGS_PROBE", "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC", 1), 0);
    ASSERT_EQ(setenv("TAVREL_SETTINGS_EMPTY", "", 1), 0);
    ASSERT_EQ(setenv("TAVREL_SETTINGS_BADUTF8", "caf\xE9", 1), 0);
    {
        qovt::Kernel k;
        ASSERT_NE(k.h, nullptr);
        QovStatus st;
        EXPECT_EQ(getText(k.h, L"OSENV.TAVREL_SETTINGS_PROBE", &st), L"héllo wörld €");
        EXPECT_EQ(st, QOV_OK);
        EXPECT_EQ(getText(k.h, L"OSENV.TAVREL_SETTINGS_EMPTY", &st), L"");
        EXPECT_EQ(st, QOV_OK);
        /* Not UTF-8: left out rather than stored as another text. */
        EXPECT_EQ(k.h->qovNameValueExists(k.h, L"OSENV.TAVREL_SETTINGS_BADUTF8", 0), QOV_S_NOTSET);
        int warned = 0;
        for (const qovt::Line& l : k.captured.lines) {
            // Other captured lines are skipped; exactly one must name the rejected variable, as a
            // warning, without any of its value.
            if (l.text.find(L"TAVREL_SETTINGS_BADUTF8") == std::wstring::npos) continue;
            warned++;
            EXPECT_EQ(l.level, QOV_LVL_WARN);
            EXPECT_EQ(l.text.find(L"caf"), std::wstring::npos) << "the value is never shown";
        }
        EXPECT_EQ(warned, 1);
        EXPECT_EQ(k.h->qovNameValueExists(k.h, L"TAVREL_SETTINGS_PROBE", 0), QOV_S_NOTSET);
    }
    {
        QovhKernelConfig cfg{};
        // The variable is still set in the process here, so its absence from the store comes from
        // this switch alone.
        cfg.noEnvironment = 1;
        qovt::Kernel k(cfg);
        ASSERT_NE(k.h, nullptr);
        EXPECT_EQ(k.h->qovNameValueExists(k.h, L"OSENV.TAVREL_SETTINGS_PROBE", 0), QOV_S_NOTSET);
    }
    unsetenv("TAVREL_SETTINGS_PROBE");
    unsetenv("TAVREL_SETTINGS_EMPTY");
    unsetenv("TAVREL_SETTINGS_BADUTF8");
}

TEST(Settings, SetTextStoresUtf8AsWideText) {
    qovt::Kernel k;
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "n\xC5\x93ud-1"), QOV_OK);
    QovStatus st;
    EXPECT_EQ(getText(k.h, L"OSENV.GRIDHOST", &st), L"nœud-1");
    EXPECT_EQ(st, QOV_OK);
    // Each is ill-formed UTF-8 in its own way: a sequence cut short, an overlong form, a
    // surrogate, a code point above U+10FFFF, and a byte that UTF-8 never uses.
    const char* bad[] = {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
    for (const char* b : bad) EXPECT_EQ(qovh_set_text(k.h, "bad.value", b), QOV_S_BADARG);
    EXPECT_EQ(qovh_set_text(k.h, "", "x"), QOV_S_BADARG);
    EXPECT_EQ(qovh_set_text(k.h, nullptr, "x"), QOV_S_BADARG);
    EXPECT_EQ(k.h->qovNameValueExists(k.h, L"bad.value", 0), QOV_S_NOTSET);
}

TEST(Settings, ReadersBesideAWriterSeeWholeValues) {
    qovt::Kernel k;
    // The two texts differ in letter and in length (16 and 24), so a read mixing the characters or
    // the size of one with the other equals neither.
    const std::wstring a = L"AAAAAAAAAAAAAAAA", b = L"BBBBBBBBBBBBBBBBBBBBBBBB";
    ASSERT_EQ(setText(k.h, L"shared.text", a), QOV_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    // Only the main thread touches this flag, so it need not be atomic.
    bool writeFailed = false;
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                QovStatus st;
                std::wstring v = getText(k.h, L"shared.text", &st);
                if (st != QOV_OK || (v != a && v != b)) torn++;
                reads++;
            }
        });
    }
    /* At least 5000 writes, and on until the readers have read a while (bounded). */
    for (int i = 0; i < 5000 || (reads.load() < 1000 && i < 5000000); ++i) {
        if (setText(k.h, L"shared.text", i % 2 ? a : b) != QOV_OK) {
            // The failure is noted and checked after the joins. An ASSERT here would return at
            // once and destroy threads that are still joinable, which ends the process.
            writeFailed = true;
            break;
        }
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_FALSE(writeFailed);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace

TEST(Settings, TheProcessorsOfTheProcessAreSeededAsAnEightByteInteger) {
    // The processor count must be there in both rounds, as it does not depend on the environment
    // being seeded.
    for (int32_t noEnvironment : {0, 1}) {
        QovhKernelConfig cfg{};
        cfg.noEnvironment = noEnvironment;
        qovt::Kernel k(cfg);
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // The expected count comes from the affinity mask, not from the machine: a process
        // confined to 2 of 8 processors must read 2.
        ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
        int64_t n = 0, size = 8;
        ASSERT_EQ(k.h->qovNameValueGet(k.h, L"host.cpucount", 0, QOV_NV_INT64, &n, &size), QOV_OK);
        EXPECT_EQ(n, CPU_COUNT(&mask));
    }
}
