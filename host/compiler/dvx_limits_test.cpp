/*
** Limits of the method compiler: nesting deeper than the compiler takes is
** refused with a located error, long operator chains compile in linear
** time and memory, numbers out of range for SUBSTR and for seeds follow
** their rules, and a run that never ends stops when the host asks.
*/
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "dvx_impl.h"
#include "dvx_testkit.h"

namespace {

using dvxt::Fixture;
using dvxt::lastLine;

std::string repeat(const std::string& s, int32_t n) {
    std::string out;
    out.reserve(s.size() * size_t(n));
    for (int32_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(DorvexLimits, DeepNestingIsRefusedWithALocatedError) {
    const int32_t deep = 5000;
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"IF THEN", "method m; " + repeat("if 1 then ", deep) + "x = 1; endmethod;"},
        {"DO; END;", "method m; " + repeat("do; ", deep) + "x = 1;" + repeat(" end;", deep) + " endmethod;"},
        {"ELSE IF", "method m; x = 0; " + repeat("if x = 1 then y = 1; else ", deep) + "y = 2; endmethod;"},
        {"NOT", "method m; x = " + repeat("not ", deep) + "1; endmethod;"},
        {"**", "method m; x = 1" + repeat(" ** 1", deep) + "; endmethod;"},
        {"parentheses", "method m; x = " + repeat("(", deep) + "1" + repeat(")", deep) + "; endmethod;"},
        {"signs", "method m; x = " + repeat("- ", deep) + "1; endmethod;"},
    };
    for (const Case& k : cases) {
        Fixture f;
        EXPECT_EQ(f.compile(k.text), DVX_S_SYNTAX) << k.what;
        std::string err = f.lastError();
        EXPECT_NE(err.find("nested too deeply"), std::string::npos) << k.what << ": " << err;
        EXPECT_EQ(err.rfind("1:", 0), 0u) << k.what << ": " << err;  /* located: line 1, a column */
    }
    /* at the limit itself the same forms compile and run */
    const int32_t ok = dvx::kMaxNesting;
    Fixture f;
    ASSERT_EQ(f.compile("method m; x = 0; " + repeat("if x = 1 then y = 1; else ", ok - 2) + "y = 2; z = " +
                        repeat("not ", ok - 2) + "0; endmethod;"),
              QOV_OK)
        << f.lastError();
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.num("y"), 2);
    EXPECT_EQ(f.num("z"), ok % 2 == 0 ? 0 : 1);
}

TEST(DorvexLimits, LongChainsCompileAndRun) {
    /* 100,000 terms of each chain form; the compile keeps places in the text, not copies */
    const int32_t terms = 100000;
    Fixture f;
    std::string text = "method m; one = 1; s = 1" + repeat(" + one", terms - 1) + ";\n" +
                       "  c = (one = 1)" + repeat(" and one", terms - 1) + ";\n" +
                       "  if one" + repeat(" and one", terms - 1) + " then t = 1;\n" +
                       "  length w $ 20; w = 'a'" + repeat(" || 'b'", 200) + "; endmethod;";
    ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();
    EXPECT_EQ(f.api->nativeCode(f.method("m"), DVX_BLOCK_MAIN), 0);  /* too long for native code */
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.num("s"), terms);
    EXPECT_EQ(f.num("c"), 1);
    EXPECT_EQ(f.num("t"), 1);
    EXPECT_EQ(f.text("w"), "a" + repeat("b", 19));
}

TEST(DorvexLimits, SubstrTakesHugeNumbersByItsRules) {
    Fixture f;
    ASSERT_EQ(f.compile("method m; length a $ 8 b $ 8 c $ 8 d $ 8 e $ 8 g $ 8;\n"
                        "  a = substr('abc', 1, 1e29); b = substr('abc', 2, 1e300);\n"
                        "  c = substr('abc', 1e29); d = substr('abc', 1e29, 2);\n"
                        "  e = substr('abc', 2, 0); g = substr('abc', 3.9, 1.9);\n"
                        "endmethod;"),
              QOV_OK)
        << f.lastError();
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.text("a"), "abc");  /* a length past the end takes the rest */
    EXPECT_EQ(f.text("b"), "bc");
    EXPECT_EQ(f.text("c"), "");     /* a position past the end gives a blank text */
    EXPECT_EQ(f.text("d"), "");
    EXPECT_EQ(f.text("e"), "");
    EXPECT_EQ(f.text("g"), "c");    /* whole parts */
}

TEST(DorvexLimits, SeedsBeyondSixtyThreeBitsAreRefused) {
    Fixture f;
    ASSERT_EQ(f.compile("method m;\n"
                        "  r1 = rand('resetseed', 1e19); r2 = rand('resetseed', -1e19);\n"
                        "  r3 = rand('resetseed', 9.2e18); u1 = rand('uniform');\n"
                        "  r4 = rand('resetseed', -9.2e18); u2 = rand('uniform');\n"
                        "endmethod;\n"
                        "method big; call streaminit(1e19); endmethod;"),
              QOV_OK)
        << f.lastError();
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_TRUE(std::isnan(f.num("r1")));
    EXPECT_TRUE(std::isnan(f.num("r2")));
    EXPECT_EQ(f.num("r3"), 0);
    EXPECT_EQ(f.num("r4"), 0);
    EXPECT_NE(f.num("u1"), f.num("u2"));  /* seeds within range reach streams of their own */
    EXPECT_EQ(f.run("big"), DVX_S_RUNTIME);
    EXPECT_NE(lastLine(f.api->slotJournal(f.e0)).find("The seed 1e+19 is out of range"), std::string::npos)
        << lastLine(f.api->slotJournal(f.e0));

    DvxLangEntry entry = nullptr;
    void* handle = nullptr;
    ASSERT_EQ(f.api->langFunction(f.c, "STREAMINIT", 10, &handle, &entry), QOV_OK);
    double seed = -1e19, result = 0;
    DvxLangCall call{};
    call.exec = f.e0;
    call.argc = 1;
    call.args[0].value = &seed;
    EXPECT_EQ(entry(&call, &result), QOV_S_BADARG);
    seed = 42;
    EXPECT_EQ(entry(&call, &result), QOV_OK);
    EXPECT_NE(call.stream, nullptr);
}

const char* kEndless =
    "method m; n = 0; do until (x > 1); n = n + 1; call passed(); end; endmethod;\n" /* x stays missing */
    "array a[3] (1, 2, 3);\n"
    "method search; k = 0; do while (k > -1); k = 0; do while (k < 3 and a[k + 1] ne 9); k = k + 1; end;"
    " k = 0; end; endmethod;\n"
    "method outer; runmethod m; endmethod;";

/* The routine PASSED of the endless loop: counts its passes where another thread can watch them. */
int32_t countPass(DvxCall* call) {
    static_cast<std::atomic<int64_t>*>(call->context)->fetch_add(1);
    return 0;
}

TEST(DorvexLimits, EndlessLoopsStopWhenTheHostAsks) {
    Fixture f;
    std::atomic<int64_t> passes{0};
    FunctionDesc pass{};
    pass.run = countPass;
    pass.name = "PASSED";
    pass.fnClass = DVX_CLASS_ROUTINE;
    pass.context = &passes;
    ASSERT_EQ(f.api->registerFunction(f.c, &pass), QOV_OK);
    ASSERT_EQ(f.compile(kEndless), QOV_OK) << f.lastError();
    QOVJournal* j = f.api->slotJournal(f.e0);
    /* asked before the run: the first pass back ends it */
    ASSERT_EQ(f.api->stopRuns(f.e0, 1), QOV_OK);
    for (const char* name : {"m", "search", "outer"}) {
        EXPECT_EQ(f.run(name), DVX_S_STOPPED) << name;
        std::string line = lastLine(j);
        EXPECT_NE(line.find("was stopped at the host's request"), std::string::npos) << line;
        EXPECT_NE(line.find(std::string(name) == "search" ? "The run of search block" : "The run of m block"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(f.num("n"), 1);
    /* cleared, the slot runs again; asked from another thread while the loop runs, it ends */
    ASSERT_EQ(f.api->stopRuns(f.e0, 0), QOV_OK);
    for (const char* name : {"m", "search"}) {
        std::atomic<bool> started{false};
        auto run = std::async(std::launch::async, [&f, &started, name] {
            started = true;
            return f.run(name);
        });
        /* ask only once the loop runs: a busy machine may start the thread late, and a request
           made before the run would end it at its first pass back */
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!started && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        /* m shows its loop by the routine it calls on every pass, never by the method's own
           storage, which the running slot writes; search only by the time it has had */
        if (std::string(name) == "m") {
            const int64_t before = passes.load();
            while (passes.load() < before + 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(f.api->stopRuns(f.e0, 1), QOV_OK);
        if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not stop";
            std::abort();  /* the endless run cannot be joined */
        }
        EXPECT_EQ(run.get(), DVX_S_STOPPED) << name;
        ASSERT_EQ(f.api->stopRuns(f.e0, 0), QOV_OK);
    }
    EXPECT_GT(f.num("n"), 1);
    EXPECT_EQ(f.api->stopRuns(nullptr, 1), QOV_S_BADARG);
}

}  // namespace
