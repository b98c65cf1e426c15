/*
** Tests of the method code's pieces: the buffer's growth and its failure
** that stops every later append, the line rules of method sources and
** generated functions, and the text's way through the bridge to the
** analytics-server double with its parameters and result items.
*/
#include "ukxmethods.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <string>

#include "supfixture.h"
#include "ukxserver.h"

namespace {

/* A pool that gives no memory once its budget is spent. */
struct ThinPool {
    // Has to stay the first member: of() casts the address of pub back to the ThinPool around it.
    QOVPool pub{};
    QOVPool* real = nullptr;
    int64_t budget = 0; /* allocations and reallocations still granted */
    static ThinPool* of(QOVPool* p) { return reinterpret_cast<ThinPool*>(p); }
    // Only alloc and realloc are filled in and the other entries of pub stay null, so code run on
    // this pool may call no others. The lambdas capture nothing, as plain function pointers
    // require, and find their state through the pool argument.
    explicit ThinPool(QOVPool* r, int64_t n) : real(r), budget(n) {
        pub.alloc = [](QOVPool* p, uint64_t size, uint32_t f) -> void* {
            // The budget is lowered by refused calls too: with 1, the first call is granted and
            // leaves 0, the second is refused and leaves -1. To grant memory again it has to be
            // assigned, not added to.
            return of(p)->budget-- > 0 ? of(p)->real->alloc(of(p)->real, size, f) : nullptr;
        };
        pub.realloc = [](QOVPool* p, void* b, uint64_t size, uint32_t f) -> void* {
            return of(p)->budget-- > 0 ? of(p)->real->realloc(of(p)->real, b, size, f) : nullptr;
        };
    }
};

// Built from the length, so a final zero byte would be part of the result; a buffer that never
// allocated gives an empty string.
std::string text(const MethodCodeBuffer& b) { return std::string(b.data != nullptr ? b.data : "", b.length); }

class UkxMethods : public SupervisorTest {
  protected:
    qovs::Task task;
    QOVPool* pool = nullptr;
    void SetUp() override {
        SupervisorTest::SetUp();
        pool = k.h->qovPoolCreate(k.h, nullptr, L"ukx methods tests", nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        // The task is a member of this fixture, so the session must let go of it before the
        // fixture is destroyed. The pool is tested for null because TearDown also runs when SetUp
        // stopped early.
        s()->task = nullptr;
        if (pool != nullptr) pool->destroy(pool);
        SupervisorTest::TearDown();
    }
};

TEST_F(UkxMethods, TheBufferGrowsGeometricallyInStepsOf2048AndStopsForGoodWhenItCannot) {
    MethodCodeBuffer b{};
    b.pool = pool;
    ASSERT_EQ(ukxCodeAppendLine(&b, "abc", 3), 0);
    EXPECT_EQ(b.capacity, 2048u);
    EXPECT_EQ(text(b), "abc\n");
    const std::string big(5000, 'x');
    // Doubling 2048 gives only 4096, too little for the 5006 bytes needed, so the capacity has to
    // follow the request: three steps of 2048.
    ASSERT_EQ(ukxCodeAppendLine(&b, big.data(), 5000), 0);
    EXPECT_EQ(b.capacity, 6144u); /* 4 + 5000 + 2 rounded up */
    for (int32_t i = 0; i < 50000; ++i) ASSERT_EQ(ukxCodeAppendLine(&b, big.data(), 200), 0);
    EXPECT_EQ(b.length, 4u + 5001u + 50000u * 201u);
    EXPECT_EQ(b.capacity % 2048, 0u);
    // Plain doubling from 6144 passes the 10,055,005 bytes after eleven steps, about 13 growths
    // with the first two. Growing by 2048 each time would take more than 4,900.
    EXPECT_LE(b.growths, 16u); /* about 10 MB in doublings */

    // A budget of one pays for the first 2048 bytes; the long line needs a second grant and is
    // refused.
    ThinPool thin(pool, 1);
    MethodCodeBuffer t{};
    t.pool = &thin.pub;
    ASSERT_EQ(ukxCodeAppendLine(&t, "first", 5), 0);
    EXPECT_EQ(ukxCodeAppendLine(&t, big.data(), 5000), UKX_CODE_NOMEM);
    // The capacity drops to zero on failure, while the text and length from before it stay, as the
    // last check of this test shows.
    EXPECT_EQ(t.capacity, 0u);
    thin.budget = 10; /* memory again: the failed buffer still takes nothing */
    EXPECT_EQ(ukxCodeAppendLine(&t, "x", 1), UKX_CODE_NOMEM);
    EXPECT_EQ(ukxCodeTerminate(&t), UKX_CODE_NOMEM);
    EXPECT_EQ(text(t), "first\n");
}

TEST_F(UkxMethods, SourceLinesLoseCommentsAndTrailingBlanksAndFunctionsTheirEmptyLines) {
    // In turn: a comment after blanks, trailing blanks, an empty line, a line of blanks, a lone
    // asterisk, an asterisk inside a statement, and a leading tab. The empty and the blank line
    // each survive as a bare line feed, and only the two lines that begin with an asterisk vanish.
    const char* src[] = {"  * a comment", "x = 1;   ", "", "   ", "*", "  y = x * 2;", "\tz;"};
    RiskMethodLine lines[7];
    for (int32_t i = 0; i < 7; ++i) lines[i] = RiskMethodLine{static_cast<int32_t>(std::strlen(src[i])), src[i]};
    RiskMethod m{};
    m.lines = lines;
    m.lineCount = 7;
    MethodCodeBuffer b{};
    b.pool = pool;
    ASSERT_EQ(ukxCodeAppendMethod(&b, &m), 0);
    EXPECT_EQ(text(b), "x = 1;\n\n\n  y = x * 2;\n\tz;\n");

    /* referenced, not referenced, from a prototype library, without a source of its own */
    static const char body[] = "function f(a);  \0\0   \0return a;\0";
    // The body is four zero-terminated lines. The second is empty and is left out; the third holds
    // only blanks and still gives a line feed, so emptiness is judged before the blanks are
    // trimmed.
    RiskGenFunction fs[4]{};
    const uint8_t flags[4][2] = {{0x40, 0}, {0, 0}, {0x40, 0x40}, {0x40, 0x02}};
    for (int32_t i = 0; i < 4; ++i) {
        fs[i].flags1 = flags[i][0];
        fs[i].flags2 = flags[i][1];
        // All four share one body, so finding it once in the result shows that a single function
        // was exported.
        fs[i].source = body;
        fs[i].lineCount = 4;
        fs[i].context = &fs[i];
        fs[i].next = i < 3 ? &fs[i + 1] : nullptr;
    }
    int32_t marker = 0;
    RiskGenProgram prog{};
    prog.functions = &fs[0];
    // The address of a local that is none of the functions, so the last check can tell a restored
    // value from one left behind by the walk.
    prog.currentFunction = &marker;
    MethodCodeBuffer f{};
    f.pool = pool;
    int32_t notExportable = 0;
    ASSERT_EQ(exportReferencedFunctionsUkx(&prog, &f, &notExportable), 0);
    EXPECT_EQ(text(f), "function f(a);\n\nreturn a;\n");
    EXPECT_EQ(notExportable, 1);
    EXPECT_EQ(prog.currentFunction, &marker);
}

TEST_F(UkxMethods, TheTextGoesToTheServerWithItsParametersAndTheResultsAreLogged) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/ukxmethodsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    qovt::UkxServer server;
    ASSERT_TRUE(server.start(dir));
    // Widens byte by byte, which is right for ASCII values only. The name's length is given in
    // characters, the value's in bytes. A failed ASSERT in here leaves just the lambda, not the
    // test.
    auto set = [this](const wchar_t* name, const std::string& v) {
        const std::wstring w(v.begin(), v.end());
        ASSERT_EQ(k.h->qovNameValueSet(k.h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT,
                                       w.data(), static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
    };
    set(L"OSENV.TAVREL_UKX_URL", server.url());
    set(L"OSENV.TAVREL_UKX_TOKENFILE", server.tokenFile());
    s()->task = &task;

    UkxBridgeInstance* bridge = nullptr;
    ASSERT_EQ(ukxConnectBridge(&bridge), 0);
    ASSERT_NE(bridge, nullptr);
    // Starts as null, so the second call cannot simply keep a bridge it was given.
    UkxBridgeInstance* again = nullptr;
    ASSERT_EQ(ukxConnectBridge(&again), 0); /* found through the registry */
    EXPECT_EQ(again, bridge);

    // Null together with the display text "all" is the case in which the send stores "-1" through
    // the pointer.
    const char* ranks = nullptr;
    UkxMethodSend send{bridge, pool, "ukxlib", "methods", "ukxlib", "env", "all", &ranks};
    MethodCodeBuffer code{};
    code.pool = pool;
    ASSERT_EQ(ukxCodeAppendLine(&code, "method p; endmethod;", 20), 0);
    ASSERT_EQ(ukxSendMethodCode(&send, &code), 0);
    EXPECT_STREQ(ranks, "-1");
    // 20 characters, the line feed and the zero byte.
    EXPECT_EQ(code.length, 22u); /* the final zero byte counts */
    std::vector<qovt::UkxServer::Request> got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    rapidjson::Document d;
    d.Parse(got[0].body.c_str());
    ASSERT_TRUE(d.IsObject());
    const rapidjson::Value& p = d["parameters"];
    EXPECT_EQ(p["methodTable"]["replace"].GetInt(), 1);
    EXPECT_STREQ(p["envTable"]["name"].GetString(), "env");
    EXPECT_FALSE(p["envTable"].HasMember("replace"));
    EXPECT_STREQ(p["_debug"]["ranks"][0].GetString(), "-1");
    // Read as a C string, so the comparison covers the text up to its first zero byte.
    EXPECT_EQ(std::string(p["methodCode"].GetString()), "method p; endmethod;\n");
    std::vector<std::string> logged;
    // rfind with position 0 matches at the start of the line only; other log lines are passed
    // over, and the two result items must come in this order.
    for (const qovs::LogLine& l : s()->lines)
        if (l.text.rfind("Action riskMethods.add returned", 0) == 0) logged.push_back(l.text);
    EXPECT_EQ(logged, (std::vector<std::string>{"Action riskMethods.add returned methods = 3",
                                                "Action riskMethods.add returned table = ukx.methods"}));

    /* without an environment table or debug text, neither list goes */
    UkxMethodSend plain{bridge, pool, "ukxlib", "methods", nullptr, "env", nullptr, &ranks};
    MethodCodeBuffer second{};
    second.pool = pool;
    ASSERT_EQ(ukxCodeAppendLine(&second, "x", 1), 0);
    ASSERT_EQ(ukxSendMethodCode(&plain, &second), 0);
    got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    // Parsing again replaces the document's content, so p must not be used from here on; the
    // members are looked up afresh.
    d.Parse(got[1].body.c_str());
    // The member name "env" was given without its library, and ranks already holds "-1" without a
    // display text: neither half is enough to send its list.
    EXPECT_FALSE(d["parameters"].HasMember("envTable"));
    EXPECT_FALSE(d["parameters"].HasMember("_debug"));

    /* nothing to send, a failed buffer, a server that fails: nothing more arrives or it is refused */
    MethodCodeBuffer empty{};
    empty.pool = pool;
    EXPECT_EQ(ukxSendMethodCode(&plain, &empty), 0);
    EXPECT_EQ(messages(976, 275).size(), 1u);
    MethodCodeBuffer failed{};
    failed.pool = pool;
    // A length without data: the refusal has to come from the failed mark before the text is
    // touched, and the length keeps this apart from the empty case.
    failed.failed = 1;
    failed.length = 3;
    EXPECT_EQ(ukxSendMethodCode(&plain, &failed), UKX_CODE_NOMEM);
    // The count is still two, so neither the empty nor the failed buffer reached the server.
    EXPECT_EQ(server.requests().size(), 2u);
    server.answer(500, "{}");
    MethodCodeBuffer third{};
    third.pool = pool;
    ASSERT_EQ(ukxCodeAppendLine(&third, "x", 1), 0);
    EXPECT_EQ(ukxSendMethodCode(&plain, &third), static_cast<int32_t>(UKX_S_REFUSED));
    // The buffer holds text, so the missing bridge decides the result and not the empty case.
    UkxMethodSend none{nullptr, pool, "l", "m", nullptr, nullptr, nullptr, &ranks};
    EXPECT_EQ(ukxSendMethodCode(&none, &third), UKX_CODE_NOBRIDGE);
    EXPECT_EQ(airResultsHandler(&plain, nullptr), -1);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
