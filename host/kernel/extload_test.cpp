/*
** Tests of the extension loader: built-ins first, lib<name>.so from the
** search path, the entry sequence, fresh records, release and unload,
** and names that could choose a path.
*/
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testext/qovtestext.h"
#include "testkit.h"

namespace {

/* The build's lib directory: <bin>/../lib, found from this test binary. */
std::string libDir() {
    char exe[PATH_MAX] = {};
    // readlink adds no terminator, so the string is built from the returned length n; a failed or
    // empty read gives an empty directory name.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string();
    std::string path(exe, static_cast<size_t>(n));
    // rfind finds the last slash and substr drops it with the program name: "/b/bin/extload_test"
    // becomes "/b/bin/../lib".
    return path.substr(0, path.rfind('/')) + "/../lib";
}

std::string testextFile() { return libDir() + "/libqovtestext.so"; }

/* 1 when libqovtestext.so is loaded in the process now (takes no reference). */
bool testextLoaded() {
    // RTLD_NOLOAD gives a handle only when the library is already resident, but that handle counts
    // as a reference. Without the dlclose below, this check itself would keep the library loaded
    // and break the later unload checks.
    void* lib = dlopen(testextFile().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return false;
    dlclose(lib);
    return true;
}

/* The library's own counters; it must be loaded. */
QovTestextCounters countersNow() {
    // Both counters start at -1, a value no check accepts, so a library that is not loaded fails
    // the test instead of looking like zero calls.
    QovTestextCounters c{-1, -1};
    void* lib = dlopen(testextFile().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return c;
    auto fn = reinterpret_cast<QovTestextCountersFn>(dlsym(lib, "qovtestext_counters"));
    // The counters are copied while this reference is held, so the result does not depend on the
    // library staying mapped.
    if (fn != nullptr) c = *fn();
    dlclose(lib);
    return c;
}

/* Journal lines at level 4 that reached the captured sink. */
int errorLines(qovt::Kernel& k) {
    QOVJournal* j = k.h->defaultJournal;
    // The count covers every line captured since the kernel started, so callers take it before and
    // after a step and compare the difference.
    j->flush(j);
    int n = 0;
    for (const qovt::Line& l : k.captured.lines) n += l.level == QOV_LVL_ERROR;
    return n;
}

class ExtLoad : public ::testing::Test {
protected:
    // cfg() hands out a pointer into this string, so it is a member and outlives each kernel built
    // in a test body.
    std::string dir = libDir();
    QovhKernelConfig cfg() {
        QovhKernelConfig c{};
        c.noEnvironment = 1;
        c.extensionPath = dir.c_str();
        return c;
    }
};

TEST_F(ExtLoad, RunsEntrySequenceAndPassesFactoryArguments) {
    qovt::Kernel k(cfg());
    ASSERT_NE(k.h, nullptr);
    QOVJournal* j = k.h->defaultJournal;
    // The probe goes in as caller data and the library notes in it what its entries received; this
    // is how the test sees inside the load.
    QovTestextProbe probe{};
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"qovtestext", 0, j, &probe);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(probe.factoryHandle, k.h);
    EXPECT_EQ(probe.factoryJournal, j);
    EXPECT_EQ(probe.factoryCaller, &probe);
    EXPECT_EQ(probe.boundHandle, k.h) << "qovextver must bind the handle before the factory runs";
    QovTestextCounters c = countersNow();
    EXPECT_GE(c.extverCalls, 1);
    EXPECT_EQ(c.extentCalls, 0) << "qovextent is only the fallback";

    EXPECT_EQ(rec->tag, QOV_TAG_NEVO);
    EXPECT_NE(rec->hostWord, nullptr);
    ASSERT_NE(rec->release, nullptr);
    int64_t ma = 0, mi = 0, pa = 0;
    ASSERT_EQ(rec->GetVersion(rec, &ma, &mi, &pa), QOV_OK);
    // The three parts are folded into one number: 3 * 10000 + 2 * 100 + 1 = 30201 stands for
    // version 3.2.1, and 10000 below for 1.0.0.
    EXPECT_EQ(ma * 10000 + mi * 100 + pa, 30201);
    ASSERT_EQ(rec->GetReqVersion(rec, &ma, &mi, &pa), QOV_OK);
    EXPECT_EQ(ma * 10000 + mi * 100 + pa, 10000);
    EXPECT_EQ(rec->release(rec), QOV_OK);
    EXPECT_EQ(probe.destroyCalls, 1);
}

TEST_F(ExtLoad, EveryLoadIsFreshAndLastReleaseUnloads) {
    qovt::Kernel k(cfg());
    QovTestextProbe probe{};
    // Length 10 is the exact size of the name and 0 below leaves it to the terminator; both forms
    // must find the same library.
    ExtensionRec* a = k.h->qovExtensionLoad(k.h, L"qovtestext", 10, nullptr, &probe);
    ExtensionRec* b = k.h->qovExtensionLoad(k.h, L"qovtestext", 0, nullptr, &probe);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(probe.factoryCalls, 2);

    // One record goes back through the handle and the other through its own release entry; both
    // ways must run destroy once and drop one hold on the library.
    EXPECT_EQ(k.h->qovExtensionRelease(k.h, a), QOV_OK);
    EXPECT_EQ(probe.destroyCalls, 1);
    EXPECT_TRUE(testextLoaded()) << "the second record still holds the library";
    EXPECT_EQ(b->release(b), QOV_OK);
    EXPECT_EQ(probe.destroyCalls, 2);
    EXPECT_FALSE(testextLoaded());

    /* A record already released is refused without touching it. */
    EXPECT_EQ(k.h->qovExtensionRelease(k.h, a), QOV_S_BADARG);
    // An unchanged count shows that the refused second release did not run destroy again.
    EXPECT_EQ(probe.destroyCalls, 2);
}

TEST_F(ExtLoad, RefusesNamesThatCouldChooseAPath) {
    qovt::Kernel k(cfg());
    QovTestextProbe probe{};
    struct Case {
        const wchar_t* name;
        int64_t len;
    };
    // The NUL sits inside the name: 3 characters, the NUL and 7 more make the length 11 passed
    // below. With length 0 the name would end after "qov".
    static const wchar_t kNul[] = L"qov\0testext";
    const std::wstring tooLong(65, L'a');
    const Case cases[] = {
        {L"../x", 0}, {L"a/b", 0}, {L"/tmp/qovtestext", 0}, {L"..", 0}, {L"", 0},
        {L"qov.testext", 0}, {L"qov testext", 0}, {kNul, 11}, {tooLong.c_str(), 0},
        {L"qovtestext\u00e9", 0},
    };
    // Each refusal must write exactly one error line, so the ten cases have to raise the count by
    // ten.
    int before = errorLines(k);
    for (const Case& c : cases) {
        EXPECT_EQ(k.h->qovExtensionLoad(k.h, c.name, c.len, k.h->defaultJournal, &probe), nullptr)
            << "name " << std::wstring(c.name, c.len > 0 ? c.len : wcslen(c.name)).size();
    }
    EXPECT_EQ(probe.factoryCalls, 0);
    EXPECT_EQ(errorLines(k) - before, static_cast<int>(sizeof cases / sizeof cases[0]));
    // A null name is refused even without a journal to report to.
    EXPECT_EQ(k.h->qovExtensionLoad(k.h, nullptr, 0, nullptr, nullptr), nullptr);

    for (const char* bad : {"../qovtestext", "a/b", "", "qovtestext.so"})
        EXPECT_EQ(qovh_library_open(k.h, bad), nullptr) << bad;
}

TEST_F(ExtLoad, UnknownNameOrRefusingFactoryGivesNull) {
    qovt::Kernel k(cfg());
    EXPECT_EQ(k.h->qovExtensionLoad(k.h, L"nosuchextension", 0, nullptr, nullptr), nullptr);

    QovTestextProbe probe{};
    // With refuse set the library is found and opened but its factory yields no record, so the
    // loader has to undo the opening and report one error.
    probe.refuse = 1;
    int before = errorLines(k);
    EXPECT_EQ(k.h->qovExtensionLoad(k.h, L"qovtestext", 0, k.h->defaultJournal, &probe), nullptr);
    EXPECT_EQ(errorLines(k) - before, 1);
    EXPECT_FALSE(testextLoaded()) << "a refused load closes the library";
}

TEST_F(ExtLoad, SearchesConfiguredPathThenSettingThenOwnDirectory) {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and twoDirs
    // can be built only after the call.
    char empty[] = "/tmp/qovextloadXXXXXX";
    ASSERT_NE(mkdtemp(empty), nullptr);
    const std::string twoDirs = std::string(empty) + "::" + dir;
    struct Case {
        const char* path;      /* cfg.extensionPath, or null */
        const char* setting;   /* QUVIREL_EXTPATH, or null */
        bool found;
    };
    const Case cases[] = {
        {dir.c_str(), nullptr, true},
        {twoDirs.c_str(), nullptr, true},   /* later directory, empty entry skipped */
        {empty, dir.c_str(), false},        /* configured path wins over the setting */
        {nullptr, dir.c_str(), true},
        {nullptr, empty, false},
        {nullptr, nullptr, true},           /* directory of libquvirel.so */
    };
    // Each row gets its own kernel, so a setting from one row cannot reach the next.
    for (const Case& c : cases) {
        QovhKernelConfig kc{};
        kc.noEnvironment = 1;
        kc.extensionPath = c.path;
        qovt::Kernel k(kc);
        ASSERT_NE(k.h, nullptr);
        // The setting arrives after the kernel is built, so a row passes only if the search looks
        // at it when loading.
        if (c.setting != nullptr) {
            ASSERT_EQ(qovh_set_text(k.h, "QUVIREL_EXTPATH", c.setting), QOV_OK);
        }
        ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"qovtestext", 0, nullptr, nullptr);
        EXPECT_EQ(rec != nullptr, c.found)
            << "path " << (c.path ? c.path : "(none)") << " setting " << (c.setting ? c.setting : "(none)");
        if (rec != nullptr) {
            EXPECT_EQ(rec->release(rec), QOV_OK);
        }

        // Opening a plain library must follow the same search order as loading an extension, hence
        // the same expected result.
        void* lib = qovh_library_open(k.h, "qovtestext");
        EXPECT_EQ(lib != nullptr, c.found);
        if (lib != nullptr) {
            EXPECT_NE(qovh_library_symbol(lib, "qovtestext_counters"), nullptr);
            EXPECT_EQ(qovh_library_symbol(lib, "no_such_symbol"), nullptr);
            qovh_library_close(lib);
        }
    }
    rmdir(empty);
}

// The factory is a plain function without captures, so the test passes its record in and reads the
// caller data back through these globals.
ExtensionRec* gFakeRec = nullptr;
void* gFakeCaller = nullptr;
ExtensionRec* fakeFactory(QOVHandle*, QOVJournal*, void* callerData) {
    gFakeCaller = callerData;
    return gFakeRec;
}

TEST_F(ExtLoad, BuiltinsComeBeforeFilesAndLoadByName) {
    qovt::Kernel k(cfg());
    // fake is declared after k and so dies before the kernel does; it must be released below, or
    // the kernel would still hold a dead record.
    ExtensionRec fake{};
    gFakeRec = &fake;
    int marker = 0;
    ASSERT_EQ(qovh_register_extension(k.h, L"qovtestext", fakeFactory), QOV_OK);
    EXPECT_EQ(qovh_register_extension(k.h, L"a/b", fakeFactory), QOV_S_BADARG);
    EXPECT_EQ(qovh_register_extension(k.h, L"x", nullptr), QOV_S_BADARG);
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"qovtestext", 0, nullptr, &marker);
    EXPECT_EQ(rec, &fake);
    EXPECT_EQ(gFakeCaller, &marker);
    EXPECT_FALSE(testextLoaded()) << "a built-in never opens a file";
    // fake started zero-filled and its factory sets nothing, so release is there only because the
    // load filled it in, and it has to cope with a null destroy.
    EXPECT_EQ(rec->release(rec), QOV_OK);

    for (const wchar_t* name : {L"qovioe", L"qoveutil", L"qovezx"}) {
        ExtensionRec* own = k.h->qovExtensionLoad(k.h, name, 0, nullptr, nullptr);
        ASSERT_NE(own, nullptr) << std::wstring(name).size();
        EXPECT_EQ(own->tag, QOV_TAG_NEVO);
        ASSERT_NE(own->pool, nullptr);
        // Starting at -1 proves that GetVersion really wrote the value checked below.
        int64_t ma = -1, mi = -1, pa = -1;
        EXPECT_EQ(own->GetVersion(own, &ma, &mi, &pa), QOV_OK);
        EXPECT_EQ(ma, 1);
        EXPECT_EQ(own->release(own), QOV_OK);
    }
}

TEST_F(ExtLoad, KernelDestructionReleasesRecordsStillHeld) {
    // The probe stands outside the inner block because the kernel's destruction at the end of that
    // block still counts destroy calls in it.
    QovTestextProbe probe{};
    {
        qovt::Kernel k(cfg());
        ASSERT_NE(k.h->qovExtensionLoad(k.h, L"qovtestext", 0, nullptr, &probe), nullptr);
        ASSERT_NE(k.h->qovExtensionLoad(k.h, L"qovioe", 0, nullptr, nullptr), nullptr);
    }
    EXPECT_EQ(probe.destroyCalls, 1);
    EXPECT_FALSE(testextLoaded());
}

}  // namespace
