/*
** Tests of kernel journals: composed lines and levels, minimum level,
** sinks and flush, the default journal, transfer, replay, last status,
** line storage in a caller pool and concurrent writers.
*/
#include <cstdarg>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_impl.h"
#include "testkit.h"

namespace {

QovStatus message(QOVJournal* j, int32_t level, const QOVChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = j->MessageToJnl(j, level, fmt, 0, ap);
    va_end(ap);
    return st;
}

QovStatus status(QOVJournal* j, int32_t level, QovStatus st, ...) {
    va_list ap;
    va_start(ap, st);
    QovStatus r = j->StatusToJnl(j, level, st, ap);
    va_end(ap);
    return r;
}

QovStatus toBuf(QOVJournal* j, QOVChar* buf, int64_t cap, int64_t* len, const QOVChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = j->MessageToBuf(j, fmt, 0, buf, cap, len, ap);
    va_end(ap);
    return st;
}

std::wstring lineText(QOVJournal* j, int64_t i, int32_t* level = nullptr) {
    const QOVChar* text = nullptr;
    int64_t len = -1;
    if (j->lineAt(j, i, level, &text, &len) != QOV_OK) return L"<none>";
    return std::wstring(text, static_cast<size_t>(len));
}

class Journals : public ::testing::Test {
protected:
    qovt::Kernel k;
    std::vector<QOVJournal*> made;
    QOVJournal* make(QOVJournalParams p = {}, const QOVChar* name = L"TestJnl") {
        QOVJournal* j = nullptr;
        EXPECT_EQ(k.h->qovJnlCreate(k.h, &p, name, &j), QOV_OK);
        made.push_back(j);
        return j;
    }
    void TearDown() override {
        for (QOVJournal* j : made)
            if (j != nullptr) j->destroy(j);
    }
};

TEST_F(Journals, CreateGivesMarkedNamedJournal) {
    QOVJournal* j = make({}, L"CaptainTaskJnl");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->mark, QOV_JOURNAL_MARK);
    EXPECT_STREQ(j->name(j), L"CaptainTaskJnl");
    EXPECT_EQ(j->lineCount(j), 0);
    EXPECT_EQ(j->hasContent(j), 0);
    EXPECT_EQ(j->lastStatus(j), QOV_OK);

    QOVJournal* out = reinterpret_cast<QOVJournal*>(1);
    EXPECT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"ZeroParams", &out), QOV_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->destroy(out), QOV_OK);
    EXPECT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"x", nullptr), QOV_S_BADARG);
    QOVJournalParams bad{};
    bad.messageSettingsCount = 61;
    int32_t settings[61] = {};
    bad.messageSettings = settings;
    out = reinterpret_cast<QOVJournal*>(1);
    EXPECT_EQ(k.h->qovJnlCreate(k.h, &bad, L"x", &out), QOV_S_BADARG);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Journals, LinesCarryLevelWordAndLevel) {
    QOVJournal* j = make();
    struct Case { int32_t level; const wchar_t* expected; };
    const Case cases[] = {
        {QOV_LVL_TRACE, L"TRACE: step one"},
        {QOV_LVL_INFO, L"INFO: step one"},
        {QOV_LVL_NOTE, L"NOTE: step one"},
        {QOV_LVL_WARN, L"WARNING: step one"},
        {QOV_LVL_ERROR, L"ERROR: step one"},
    };
    for (const Case& c : cases) ASSERT_EQ(j->writeLine(j, c.level, L"step one", 0), QOV_OK);
    ASSERT_EQ(j->lineCount(j), 5);
    for (int64_t i = 0; i < 5; ++i) {
        int32_t level = -1;
        EXPECT_EQ(lineText(j, i, &level), cases[i].expected);
        EXPECT_EQ(level, cases[i].level);
    }
    ASSERT_EQ(j->writeLine(j, QOV_LVL_NOTE, L"counted text, cut here", 12), QOV_OK);
    EXPECT_EQ(lineText(j, 5), L"NOTE: counted text");

    for (int32_t level : {-1, 5, 100}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(j->writeLine(j, level, L"x", 0), QOV_S_BADARG);
        EXPECT_EQ(message(j, level, L"x"), QOV_S_BADARG);
        EXPECT_EQ(status(j, level, QOV_S_NOMEM), QOV_S_BADARG);
    }
    EXPECT_EQ(j->lineCount(j), 6);
    EXPECT_EQ(j->lineAt(j, 6, nullptr, nullptr, nullptr), QOV_S_EOD);
    EXPECT_EQ(j->lineAt(j, -1, nullptr, nullptr, nullptr), QOV_S_BADARG);
}

TEST_F(Journals, MessagesAreFormattedIntoLinesAndBuffers) {
    QOVJournal* j = make();
    ASSERT_EQ(message(j, QOV_LVL_NOTE, L"%d positions in %s from %hs", 3, L"BOOK1", "disk"), QOV_OK);
    EXPECT_EQ(lineText(j, 0), L"NOTE: 3 positions in BOOK1 from disk");
    /* a message longer than any fixed line buffer is kept whole */
    std::wstring longText(5000, L'x');
    ASSERT_EQ(message(j, QOV_LVL_INFO, L"<%s>", longText.c_str()), QOV_OK);
    EXPECT_EQ(lineText(j, 1), L"INFO: <" + longText + L">");

    QOVChar buf[64];
    int64_t len = -1;
    ASSERT_EQ(toBuf(j, buf, 64, &len, L"Machine%d", 7), QOV_OK);
    EXPECT_STREQ(buf, L"Machine7");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(j->lineCount(j), 2) << "MessageToBuf keeps no line";
}

TEST_F(Journals, AStatusReadsNoArgumentBeyondTheCountItsCallerGave) {
    QOVJournal* j = make();
    constexpr QovStatus kNoSeed = 0x8C7FE817u; /* "The generator %s takes no seed; the seed %.17g is ignored." */
    struct Case {
        int32_t level;
        std::wstring line;
    };
    const Case cases[] = {
        {QOV_LVL_WARN | QOV_LVL_ARGS(0), L"WARNING: The generator %s takes no seed; the seed %.17g is ignored."},
        {QOV_LVL_WARN | QOV_LVL_ARGS(1), L"WARNING: The generator MT takes no seed; the seed %.17g is ignored."},
        {QOV_LVL_WARN | QOV_LVL_ARGS(2), L"WARNING: The generator MT takes no seed; the seed 5 is ignored."},
        {QOV_LVL_WARN, L"WARNING: The generator MT takes no seed; the seed 5 is ignored."},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        ASSERT_EQ(status(j, cases[i].level, kNoSeed, L"MT", 5.0), QOV_OK);
        EXPECT_EQ(lineText(j, static_cast<int64_t>(i)), cases[i].line) << "case " << i;
    }
    EXPECT_EQ(status(j, QOV_LVL_WARN | 0x10000, kNoSeed), QOV_S_BADARG) << "bits above the count are refused";
}

TEST_F(Journals, LinesBelowMinimumLevelAreDropped) {
    QOVJournalParams p{};
    p.minLevel = QOV_LVL_WARN;
    QOVJournal* j = make(p);
    for (int32_t level = 0; level < 5; ++level) {
        ASSERT_EQ(j->writeLine(j, level, L"w", 0), QOV_OK);
        ASSERT_EQ(message(j, level, L"m%d", level), QOV_OK);
    }
    ASSERT_EQ(j->lineCount(j), 4);
    EXPECT_EQ(lineText(j, 0), L"WARNING: w");
    EXPECT_EQ(lineText(j, 1), L"WARNING: m3");
    EXPECT_EQ(lineText(j, 2), L"ERROR: w");
    EXPECT_EQ(lineText(j, 3), L"ERROR: m4");
}

TEST_F(Journals, FlushHandsPendingLinesToEverySinkInOrder) {
    QOVJournal* j = make();
    qovt::CaptureSink a, b;
    ASSERT_EQ(j->attachSink(j, &a.sink, QOV_SINK_KIND_LINES), QOV_OK);
    ASSERT_EQ(j->attachSink(j, &b.sink, QOV_SINK_KIND_LINES), QOV_OK);
    ASSERT_EQ(j->attachSink(j, &a.sink, QOV_SINK_KIND_LINES), QOV_OK) << "second attach is a no-op";
    j->writeLine(j, QOV_LVL_NOTE, L"first", 0);
    j->writeLine(j, QOV_LVL_ERROR, L"second", 0);
    EXPECT_EQ(j->hasContent(j), 1);
    EXPECT_TRUE(a.lines.empty()) << "nothing reaches a sink before flush";
    ASSERT_EQ(j->flush(j), QOV_OK);
    EXPECT_EQ(j->hasContent(j), 0);
    for (qovt::CaptureSink* s : {&a, &b}) {
        ASSERT_EQ(s->lines.size(), 2u);
        EXPECT_EQ(s->lines[0].text, L"NOTE: first");
        EXPECT_EQ(s->lines[0].level, QOV_LVL_NOTE);
        EXPECT_EQ(s->lines[1].text, L"ERROR: second");
        EXPECT_EQ(s->lines[1].level, QOV_LVL_ERROR);
        EXPECT_EQ(s->flushes, 1);
    }
    j->writeLine(j, QOV_LVL_INFO, L"third", 0);
    EXPECT_EQ(j->hasContent(j), 1);
    j->flush(j);
    ASSERT_EQ(a.lines.size(), 3u) << "a second flush sends only the new line";
    EXPECT_EQ(a.lines[2].text, L"INFO: third");
    EXPECT_EQ(j->lineCount(j), 3) << "flushed lines are still kept";

    ASSERT_EQ(j->attachSink(j, nullptr, 0), QOV_OK);
    j->writeLine(j, QOV_LVL_INFO, L"after detach", 0);
    j->flush(j);
    EXPECT_EQ(a.lines.size(), 3u);
    EXPECT_EQ(b.lines.size(), 3u);
    EXPECT_EQ(j->hasContent(j), 0) << "a flush without sinks leaves nothing pending";
}

TEST_F(Journals, AttachRefusesWrongKindTagOrOperation) {
    QOVJournal* j = make();
    qovt::CaptureSink good;
    qovt::CaptureSink badTag;
    badTag.sink.tag = 0x6e65766fu; /* the bytes in the wrong order */
    qovt::CaptureSink noWrite;
    noWrite.sink.writeLine = nullptr;
    struct Case { QOVLineSink* sink; uint32_t kind; QovStatus expected; const char* what; };
    const Case cases[] = {
        {&good.sink, 0, QOV_S_SINKREFUSED, "kind 0"},
        {&good.sink, 0x10000, QOV_S_SINKREFUSED, "other kind"},
        {&badTag.sink, QOV_SINK_KIND_LINES, QOV_S_SINKREFUSED, "tag not nevo"},
        {&noWrite.sink, QOV_SINK_KIND_LINES, QOV_S_SINKREFUSED, "no writeLine"},
        {&good.sink, QOV_SINK_KIND_LINES, QOV_OK, "accepted"},
    };
    for (const Case& c : cases) EXPECT_EQ(j->attachSink(j, c.sink, c.kind), c.expected) << c.what;
    j->writeLine(j, QOV_LVL_NOTE, L"x", 0);
    j->flush(j);
    EXPECT_EQ(good.lines.size(), 1u);
    EXPECT_TRUE(badTag.lines.empty());
}

TEST_F(Journals, DefaultJournalWritesThroughAtOnce) {
    QOVJournal* d = k.h->defaultJournal;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name(d), L"DEFAULT");
    size_t before = k.captured.lines.size();
    ASSERT_EQ(d->writeLine(d, QOV_LVL_WARN, L"disk nearly full", 0), QOV_OK);
    ASSERT_EQ(message(d, QOV_LVL_INFO, L"%d nodes", 4), QOV_OK);
    ASSERT_EQ(k.captured.lines.size(), before + 2);
    EXPECT_EQ(k.captured.lines[before].text, L"WARNING: disk nearly full");
    EXPECT_EQ(k.captured.lines[before].level, QOV_LVL_WARN);
    EXPECT_EQ(k.captured.lines[before + 1].text, L"INFO: 4 nodes");
    EXPECT_EQ(d->hasContent(d), 0);
    EXPECT_EQ(d->destroy(d), QOV_S_BADARG) << "the default journal belongs to the kernel";
    EXPECT_EQ(k.h->defaultJournal->mark, QOV_JOURNAL_MARK);
}

TEST(JournalsStderr, DefaultJournalWithoutSinkWritesUtf8LinesToStandardError) {
    QovhKernelConfig cfg{};
    cfg.noEnvironment = 1;
    ::testing::internal::CaptureStderr();
    QOVHandle* h = qovh_kernel_create(&cfg);
    ASSERT_NE(h, nullptr);
    QOVJournal* d = h->defaultJournal;
    d->writeLine(d, QOV_LVL_ERROR, L"r\u00e9sum\u00e9 \u20ac 100%", 0);
    d->writeLine(d, QOV_LVL_NOTE, L"second", 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    qovh_kernel_destroy(h);
    EXPECT_NE(err.find("ERROR: r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac 100%\nNOTE: second\n"), std::string::npos)
        << err;
}

TEST_F(Journals, TransferAppendsLinesAndEmptiesTheSource) {
    QOVJournal* from = make({}, L"CtxJnlTrace");
    QOVJournal* to = make({}, L"CaptainTaskJnl");
    to->writeLine(to, QOV_LVL_INFO, L"own", 0);
    to->flush(to);
    from->writeLine(from, QOV_LVL_TRACE, L"t1", 0);
    from->writeLine(from, QOV_LVL_ERROR, L"t2", 0);
    from->writeLine(from, QOV_LVL_NOTE, L"t3", 0);

    EXPECT_EQ(from->transfer(from, to, 2), QOV_S_BADARG);
    EXPECT_EQ(from->transfer(from, from, 1), QOV_S_BADARG);
    EXPECT_EQ(from->transfer(from, nullptr, 1), QOV_S_BADARG);
    EXPECT_EQ(from->lineCount(from), 3) << "a refused transfer moves nothing";

    ASSERT_EQ(from->transfer(from, to, 1), QOV_OK);
    EXPECT_EQ(from->lineCount(from), 0);
    EXPECT_EQ(from->hasContent(from), 0);
    ASSERT_EQ(to->lineCount(to), 4);
    const std::pair<const wchar_t*, int32_t> expected[] = {
        {L"INFO: own", QOV_LVL_INFO}, {L"TRACE: t1", QOV_LVL_TRACE},
        {L"ERROR: t2", QOV_LVL_ERROR}, {L"NOTE: t3", QOV_LVL_NOTE}};
    for (int64_t i = 0; i < 4; ++i) {
        int32_t level = -1;
        EXPECT_EQ(lineText(to, i, &level), expected[i].first);
        EXPECT_EQ(level, expected[i].second);
    }
    qovt::CaptureSink s;
    to->attachSink(to, &s.sink, QOV_SINK_KIND_LINES);
    EXPECT_EQ(to->hasContent(to), 1) << "moved lines are pending in the target";
    to->flush(to);
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lines[0].text, L"TRACE: t1");
}

TEST_F(Journals, ReplaySendsEveryKeptLineAgain) {
    QOVJournal* j = make();
    qovt::CaptureSink early;
    j->attachSink(j, &early.sink, QOV_SINK_KIND_LINES);
    j->writeLine(j, QOV_LVL_NOTE, L"one", 0);
    j->writeLine(j, QOV_LVL_WARN, L"two", 0);
    j->flush(j);
    j->writeLine(j, QOV_LVL_ERROR, L"three", 0);
    j->attachSink(j, nullptr, 0);

    qovt::CaptureSink late;
    ASSERT_EQ(j->attachSink(j, &late.sink, QOV_SINK_KIND_LINES), QOV_OK);
    ASSERT_EQ(j->replay(j), QOV_OK);
    ASSERT_EQ(late.lines.size(), 3u);
    EXPECT_EQ(late.lines[0].text, L"NOTE: one");
    EXPECT_EQ(late.lines[1].text, L"WARNING: two");
    EXPECT_EQ(late.lines[2].text, L"ERROR: three");
    EXPECT_EQ(late.lines[2].level, QOV_LVL_ERROR);
    EXPECT_EQ(early.lines.size(), 2u) << "a detached sink gets nothing";
    EXPECT_EQ(j->hasContent(j), 0);

    ASSERT_EQ(j->empty(j), QOV_OK);
    EXPECT_EQ(j->lineCount(j), 0);
    j->replay(j);
    EXPECT_EQ(late.lines.size(), 3u);
}

TEST_F(Journals, LastStatusIsTheLastStatusWritten) {
    QOVJournal* j = make();
    EXPECT_EQ(j->lastStatus(j), QOV_OK);
    ASSERT_EQ(status(j, QOV_LVL_ERROR, QOV_S_NOMEM), QOV_OK);
    EXPECT_EQ(j->lastStatus(j), QOV_S_NOMEM);
    ASSERT_EQ(j->lineCount(j), 1);
    int32_t level = -1;
    std::wstring text = lineText(j, 0, &level);
    EXPECT_EQ(level, QOV_LVL_ERROR);
    ASSERT_GT(text.size(), 7u) << "the status needs a text after the level word";
    EXPECT_EQ(text.substr(0, 7), L"ERROR: ");
    ASSERT_EQ(status(j, QOV_LVL_WARN, QOV_S_BADARG), QOV_OK);
    EXPECT_EQ(j->lastStatus(j), QOV_S_BADARG);
    j->writeLine(j, QOV_LVL_ERROR, L"plain line", 0);
    EXPECT_EQ(j->lastStatus(j), QOV_S_BADARG) << "plain lines do not change it";
}

TEST_F(Journals, LinesLiveInTheGivenPoolAndLocaleIsReported) {
    QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, L"JnlPool", nullptr);
    ASSERT_NE(pool, nullptr);
    QOVLocale loc{};
    QOVJournalParams p{};
    p.pool = pool;
    p.locale = &loc;
    QOVJournal* j = make(p);
    for (int i = 0; i < 10; ++i) message(j, QOV_LVL_INFO, L"line %d", i);
    EXPECT_GT(pool->size(pool), 10u * sizeof(QOVChar) * 12);
    EXPECT_EQ(lineText(j, 9), L"INFO: line 9");
    j->empty(j);
    EXPECT_EQ(pool->size(pool), 0u);

    QOVLocaleRef ref{nullptr, reinterpret_cast<void*>(1)};
    ASSERT_EQ(j->GetLocale(j, &ref), QOV_OK);
    EXPECT_EQ(ref.locale, &loc);
    EXPECT_EQ(ref.reserved, nullptr);
    QOVJournal* plain = make();
    ASSERT_EQ(plain->GetLocale(plain, &ref), QOV_OK);
    QOVLocale* dflt = k.h->defaultLocale != nullptr ? k.h->defaultLocale->locale : nullptr;
    EXPECT_EQ(ref.locale, dflt);
    EXPECT_EQ(plain->GetLocale(plain, nullptr), QOV_S_BADARG);
    j->destroy(j);
    made.erase(made.begin());
    EXPECT_EQ(pool->size(pool), 0u);
    pool->destroy(pool);
}

TEST_F(Journals, NoMemoryIsReportedAndLeavesJournalsAsTheyWere) {
    QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, L"TightPool", nullptr);
    ASSERT_NE(pool, nullptr);
    QOVJournalParams p{};
    p.pool = pool;
    QOVJournal* to = make(p, L"Target");
    to->writeLine(to, QOV_LVL_INFO, L"kept", 0);
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(to->writeLine(to, QOV_LVL_INFO, L"lost", 0), QOV_S_NOMEM);
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(message(to, QOV_LVL_INFO, L"lost %d", 2), QOV_S_NOMEM);
    EXPECT_EQ(to->lineCount(to), 1);

    QOVJournal* from = make({}, L"Source");
    for (int i = 0; i < 3; ++i) from->writeLine(from, QOV_LVL_NOTE, L"moved", 0);
    uint64_t poolBefore = pool->size(pool);
    qovh_pool_fail_after(pool, 3); /* the third copied line finds no memory */
    EXPECT_EQ(from->transfer(from, to, 1), QOV_S_NOMEM);
    EXPECT_EQ(from->lineCount(from), 3);
    EXPECT_EQ(to->lineCount(to), 1);
    EXPECT_EQ(pool->size(pool), poolBefore) << "copies made before the failure are freed";
    qovh_pool_fail_after(pool, 0);
    EXPECT_EQ(from->transfer(from, to, 1), QOV_OK);
    EXPECT_EQ(to->lineCount(to), 4);
    for (QOVJournal*& j : made) {
        j->destroy(j);
        j = nullptr;
    }
    pool->destroy(pool);
}

/*
** A line the journal has no memory to keep is not kept, but an autoflush
** journal's sinks still get it, in order (a long one cut): the line that
** says why something failed is often written when memory is short.
*/
TEST_F(Journals, ALineWithoutMemoryToKeepItStillReachesTheSinksOfAnAutoflushJournal) {
    QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, L"TightPool", nullptr);
    ASSERT_NE(pool, nullptr);
    const std::wstring longText(3000, L'x');
    for (uint32_t flags : {QOV_JNL_AUTOFLUSH, 0u}) {
        SCOPED_TRACE(flags);
        qovt::CaptureSink sink;
        QOVJournalParams p{};
        p.pool = pool;
        p.flags = flags;
        QOVJournal* j = make(p, L"Tight");
        ASSERT_EQ(j->attachSink(j, &sink.sink, QOV_SINK_KIND_LINES), QOV_OK);
        EXPECT_EQ(j->writeLine(j, QOV_LVL_INFO, L"kept", 0), QOV_OK);
        qovh_pool_fail_after(pool, 1);
        EXPECT_EQ(j->writeLine(j, QOV_LVL_ERROR, L"no room", 0), QOV_S_NOMEM);
        qovh_pool_fail_after(pool, 1);
        EXPECT_EQ(message(j, QOV_LVL_WARN, L"no room for %d", 2), QOV_S_NOMEM);
        qovh_pool_fail_after(pool, 1);
        EXPECT_EQ(j->writeLine(j, QOV_LVL_NOTE, longText.c_str(), 0), QOV_S_NOMEM);
        qovh_pool_fail_after(pool, 0);
        EXPECT_EQ(j->lineCount(j), 1) << "a line without memory is not kept";
        ASSERT_EQ(j->flush(j), QOV_OK);
        std::vector<std::wstring> got;
        for (const qovt::Line& l : sink.lines) got.push_back(l.text);
        if (flags == 0) {
            EXPECT_EQ(got, std::vector<std::wstring>{L"INFO: kept"}) << "only kept lines are flushed";
        } else {
            ASSERT_EQ(got.size(), 4u);
            EXPECT_EQ(got[0], L"INFO: kept");
            EXPECT_EQ(got[1], L"ERROR: no room");
            EXPECT_EQ(sink.lines[1].level, QOV_LVL_ERROR);
            EXPECT_EQ(got[2], L"WARNING: no room for 2");
            EXPECT_GT(got[3].size(), 500u);
            EXPECT_EQ(got[3], L"NOTE: " + longText.substr(0, got[3].size() - 6)) << "cut, not garbled";
        }
        ASSERT_EQ(j->attachSink(j, nullptr, 0), QOV_OK);
    }
    for (QOVJournal*& j : made) {
        j->destroy(j);
        j = nullptr;
    }
    pool->destroy(pool);
}

TEST_F(Journals, ConcurrentWritersKeepEveryLineInThreadOrder) {
    constexpr int kThreads = 4, kLines = 1000;
    for (uint32_t flags : {0u, QOV_JNL_AUTOFLUSH}) {
        SCOPED_TRACE(flags);
        QOVJournalParams p{};
        p.flags = flags;
        QOVJournal* j = make(p);
        qovt::CaptureSink sink;
        j->attachSink(j, &sink.sink, QOV_SINK_KIND_LINES);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([j, t] {
                for (int i = 0; i < kLines; ++i) {
                    if (i % 2 == 0) {
                        wchar_t text[32];
                        std::swprintf(text, 32, L"T%d %d", t, i);
                        j->writeLine(j, QOV_LVL_INFO, text, 0);
                    } else {
                        message(j, QOV_LVL_INFO, L"T%d %d", t, i);
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
        j->flush(j);
        ASSERT_EQ(j->lineCount(j), kThreads * kLines);
        ASSERT_EQ(sink.lines.size(), static_cast<size_t>(kThreads * kLines));
        int next[kThreads] = {};
        int nextSink[kThreads] = {};
        for (int64_t i = 0; i < kThreads * kLines; ++i) {
            int t = -1, n = -1;
            ASSERT_EQ(std::swscanf(lineText(j, i).c_str(), L"INFO: T%d %d", &t, &n), 2);
            ASSERT_TRUE(t >= 0 && t < kThreads);
            ASSERT_EQ(n, next[t]++) << "journal line " << i;
            ASSERT_EQ(std::swscanf(sink.lines[i].text.c_str(), L"INFO: T%d %d", &t, &n), 2);
            ASSERT_EQ(n, nextSink[t]++) << "sink line " << i;
            ASSERT_EQ(sink.lines[i].text, lineText(j, i)) << "sink sees journal order";
        }
    }
}

}  // namespace
