/*
** Tests of qovejson's parser: every event in document order with its
** arguments (numbers as their own text, strings with NUL bytes), texts
** that are not one document refused after the events before the fault, a
** callback's refusal ending the parse, and nesting far past any call
** stack.
*/
#include <string>

#include <gtest/gtest.h>

#include "qov/ext/qovejson.h"
#include "testkit.h"

namespace {

/* A reader state that writes every event into a trace and may refuse the n-th one. */
struct Trace {
    QovejsonCallbacks cb;
    std::string out;
    int32_t events = 0;
    int32_t refuseAt = -1; /* the event (from 0) answered with refusal */
    QovStatus refusal = 0x823FC801u;
    QovStatus answer = QOV_OK; /* what accepted events answer */

    static Trace* of(void* s) { return static_cast<Trace*>(s); }
    QovStatus note(const std::string& e) {
        out += e + " ";
        return events++ == refuseAt ? refusal : answer;
    }
    Trace() {
        cb.arrayStart = [](void* s) { return of(s)->note("["); };
        cb.arrayEnd = [](void* s) { return of(s)->note("]"); };
        cb.objectStart = [](void* s) { return of(s)->note("{"); };
        cb.objectEnd = [](void* s) { return of(s)->note("}"); };
        cb.null = [](void* s) { return of(s)->note("null"); };
        cb.boolean = [](void* s, int32_t v) { return of(s)->note(v == 1 ? "true" : v == 0 ? "false" : "bad"); };
        cb.number = [](void* s, const char* t, int64_t n, int32_t kind) {
            return of(s)->note(std::string(t, static_cast<size_t>(n)) + (kind == QOVEJSON_NUM_INTEGER ? "#i" : "#r"));
        };
        cb.string = [](void* s, const char* t, int64_t n, int32_t name) {
            std::string v;
            for (int64_t i = 0; i < n; ++i) v += t[i] == '\0' ? std::string("<0>") : std::string(1, t[i]);
            return of(s)->note((name == 1 ? "k:" : "s:") + v);
        };
    }
};

class EjsonRead : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QovejsonExt* x = nullptr;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QovejsonExt*>(k.h->qovExtensionLoad(k.h, L"qovejson", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x != nullptr) {
            EXPECT_EQ(x->release(x), QOV_OK);
        }
    }
    /* Parses text with a fresh parser over t: the parse status. */
    QovStatus parse(Trace& t, const std::string& text) {
        QovejsonCreate c{};
        c.version = 20;
        c.readerState = &t;
        QovejsonParser* p = x->createParser(x, &c, nullptr);
        EXPECT_NE(p, nullptr);
        if (p == nullptr) return QOV_S_FAILED;
        const QovStatus st = p->ops->parse(p, text.data(), static_cast<int64_t>(text.size()), 1);
        EXPECT_EQ(p->ops->destroy(p), QOV_OK);
        return st;
    }
};

TEST_F(EjsonRead, EveryEventComesInDocumentOrderWithNumbersAsTheirText) {
    Trace t;
    const std::string doc =
        " {\"a\" : [1, -0, 1.50, -3E2, 12345678901234567890],\n"
        "  \"s\":\"x\\u0000y\\u00e9\\\"\", \"o\":{}, \"t\":true, \"f\":false, \"n\":null, \"e\":[]} ";
    ASSERT_EQ(parse(t, doc), QOV_OK);
    EXPECT_EQ(t.out,
              "{ k:a [ 1#i -0#i 1.50#r -3E2#r 12345678901234567890#i ] k:s s:x<0>y\xc3\xa9\" k:o { } k:t true "
              "k:f false k:n null k:e [ ] } ");
}

TEST_F(EjsonRead, TextsThatAreNotOneDocumentAreRefusedAfterTheEventsBeforeTheFault) {
    struct Case {
        std::string text;
        const char* events;
    };
    const Case cases[] = {
        {"", ""},
        {"{", "{ "},
        {"[1, 2,", "[ 1#i 2#i "},
        {"[1,]", "[ 1#i "},
        {"{\"a\":1}x", "{ k:a 1#i } "},
        {std::string("{\"a\":1}\0{}", 10), "{ k:a 1#i } "},
        {"[\"\xc3\"]", "[ "},
        {"[\"a\tb\"]", "[ "},
        {"[01]", "[ 0#i "},
        {"[NaN]", "[ "},
        {"{'a':1}", "{ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Trace t;
        EXPECT_EQ(parse(t, c.text), QOVEJSON_S_SYNTAX);
        EXPECT_EQ(t.out, c.events);
    }
}

TEST_F(EjsonRead, ACallbacksRefusalEndsTheParseAndItsGoOnIsAccepted) {
    const std::string doc = "{\"a\":[1,2,3]}";
    Trace refused;
    refused.refuseAt = 3; /* the number 1 */
    EXPECT_EQ(parse(refused, doc), 0x823FC801u);
    EXPECT_EQ(refused.out, "{ k:a [ 1#i ");

    Trace goesOn;
    goesOn.answer = QOVEJSON_S_CONTINUE;
    EXPECT_EQ(parse(goesOn, doc), QOV_OK);
    EXPECT_EQ(goesOn.out, "{ k:a [ 1#i 2#i 3#i ] } ");
}

TEST_F(EjsonRead, NestingFarPastAnyCallStackIsRead) {
    const int32_t depth = 200000;
    const std::string doc = std::string(depth, '[') + std::string(depth, ']');
    Trace t;
    ASSERT_EQ(parse(t, doc), QOV_OK);
    EXPECT_EQ(t.events, 2 * depth);
}

TEST_F(EjsonRead, ABadRecordMakesNoParser) {
    Trace t;
    QovejsonCreate c{};
    EXPECT_EQ(x->createParser(x, &c, nullptr), nullptr); /* no reader state */
    c.readerState = &t;
    c.mode = 20;
    EXPECT_EQ(x->createParser(x, &c, nullptr), nullptr); /* a writer's record */
    c.mode = 0;
    t.cb.number = nullptr;
    EXPECT_EQ(x->createParser(x, &c, nullptr), nullptr); /* a callback missing */
}

}  // namespace
