/*
** Tests of the scripted General through the one-process grid channel: a
** played script gives its transcript, every kind of item reads and writes
** what it says, and a wrong word ends the job at once with a report naming
** the item, the offset and both values.
*/
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "qov/grid.h"
#include "scriptgeneral.h"
#include "testkit.h"

// Plays scripts against a real channel and compares both ends: the values the client receives and
// the transcript left on disk. A test builds a kernel, writes a script and installs its settings,
// and only then constructs Client, which loads the client extension and starts the General. The
// test body then sends and reads in script order, and calls finish before it looks at the
// transcript. The locals are declared as kernel, script, client, so the channel is closed before
// the script directory and the kernel go away.
extern "C" QovStatus qovg_install(QOVHandle* h);

namespace {

const uint32_t kIntMap[] = {0x1B000000, 0};

/* A client channel of kernel h with the scripted General started on it. */
struct Client {
    QOVHandle* h;
    ExtensionRec* rec = nullptr;
    QovGridChannel* ch = nullptr;

    // When the extension does not load, ch stays null and the constructor returns early; tests
    // therefore assert on ch before using it. The 10000 ms read timeout is set before the General
    // starts and bounds the client's own reads, separately from the readMs given to install.
    explicit Client(QOVHandle* kh) : h(kh) {
        EXPECT_EQ(qovg_install(h), QOV_OK);
        rec = h->qovExtensionLoad(h, L"qovempiclient", 13, h->defaultJournal, nullptr);
        if (rec == nullptr) return;
        QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(rec);
        ch = ext->create(ext);
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 10000);
        EXPECT_EQ(ch->startExtension(ch, L"ostrel", 6, 1), QOV_OK);
    }
    ~Client() {
        // After finish() this is a second shutdown of the same channel, so shutdown has to
        // tolerate repetition. The channel goes before rec is released, because it was created by
        // that extension.
        if (ch != nullptr) {
            ch->shutdown(ch);
            ch->destroy(ch);
        }
        if (rec != nullptr) h->qovExtensionRelease(h, rec);
    }
    QovStatus put(int32_t v) { return ch->write(ch, &v, 4); }
    QovStatus get(int32_t* v) { return ch->read(ch, v, 4, kIntMap); }
    /* shutdown waits for the General, so its transcript is complete afterwards */
    void finish() {
        ch->shutdown(ch);
    }
};

TEST(ScriptedGeneral, PlaysEveryKindOfItemAndKeepsATranscript) {
    qovt::Kernel k(qovt::scriptedKernelConfig());
    // Starts with an empty script because the real one names piece.bin by its full path, which is
    // known only once the directory exists.
    qovt::ScriptedGeneral g("");
    const std::string file = g.writeFile("piece.bin", std::string("abcdefghij"));
    g.setScript(
        "# handshake and its answer\n"
        "read i32 8811\n"
        "read i32 any\n"
        "read f64 2.5\n"
        "read i64 -7\n"
        "read bytes 3 0a0b0c\n"
        "read text 6 \"ab\" \"c\"*2\n"
        "read bytes 10 @" + file + "\n"
        "repeat 3\n"
        "  read i32 5\n"
        "end\n"
        "skip 8\n"
        "write i32 8806\n"
        "journal begin\n"
        "journal line \"NOTE: one\"\n"
        "journal end\n"
        "file @" + file + " piece 4\n"
        "read i32 0\n");
    g.install(k.h);
    Client c(k.h);
    ASSERT_NE(c.ch, nullptr);
    const double d = 2.5;
    const int64_t l = -7;
    const int32_t fives[3] = {5, 5, 5};
    c.put(8811);
    // Matches "read i32 any"; the transcript shows the value received, 724, and not the word any.
    c.put(724);
    c.ch->write(c.ch, &d, 8);
    c.ch->write(c.ch, &l, 8);
    c.ch->write(c.ch, "\x0a\x0b\x0c", 3);
    // "ab" joined with "c"*2 gives abcc, 4 characters, so two NUL bytes fill the item up to its 6.
    c.ch->write(c.ch, "abcc\0\0", 6);
    c.ch->write(c.ch, "abcdefghij", 10);
    // One write of 12 bytes feeds three reads of 4, so writes need not line up with script items.
    c.ch->write(c.ch, fives, 12);
    c.ch->write(c.ch, "12345678", 8);
    int32_t w = 0;
    ASSERT_EQ(c.get(&w), QOV_OK);
    EXPECT_EQ(w, 8806);
    ASSERT_EQ(c.get(&w), QOV_OK);
    EXPECT_EQ(w, 8802);
    ASSERT_EQ(c.get(&w), QOV_OK);
    // Must be an assertion that stops the test: 9 is the length of "NOTE: one" and the size of the
    // buffer read into next.
    ASSERT_EQ(w, 9);
    char line[9];
    ASSERT_EQ(c.ch->read(c.ch, line, 9, nullptr), QOV_OK);
    EXPECT_EQ(std::string(line, 9), "NOTE: one");
    ASSERT_EQ(c.get(&w), QOV_OK);
    EXPECT_EQ(w, 0);
    /* the file in pieces of 4, 4 and 2, then 0 */
    ASSERT_EQ(c.get(&w), QOV_OK);
    EXPECT_EQ(w, 8808);
    std::string got;
    for (;;) {
        ASSERT_EQ(c.get(&w), QOV_OK);
        if (w <= 0) break;
        char piece[4];
        // Checked before the read because w comes from the channel and piece holds only 4 bytes.
        ASSERT_LE(w, 4);
        ASSERT_EQ(c.ch->read(c.ch, piece, w, nullptr), QOV_OK);
        got.append(piece, static_cast<size_t>(w));
    }
    EXPECT_EQ(got, "abcdefghij");
    c.put(0);
    c.finish();
    EXPECT_EQ(g.transcript(),
              "read i32 8811\n"
              "read i32 724\n"
              "read f64 2.5\n"
              "read i64 -7\n"
              "read bytes 3 0a0b0c\n"
              "read text 6 \"abcc\\x00\\x00\"\n"
              "read bytes 10 6162636465666768696a\n"
              "read i32 5\nread i32 5\nread i32 5\n"
              "skip 8\n"
              "write i32 8806\n"
              "journal begin\n"
              "journal line 9\n"
              "journal end\n"
              "file 10 bytes\n"
              "read i32 0\n"
              "END\n");
}

TEST(ScriptedGeneral, AWrongWordNamesTheItemAndEndsTheJobAtOnce) {
    qovt::Kernel k(qovt::scriptedKernelConfig());
    qovt::ScriptedGeneral g("read i32 8811\nread bytes 4 01020304\nwrite i32 8806\n");
    g.install(k.h);
    Client c(k.h);
    ASSERT_NE(c.ch, nullptr);
    c.put(8811);
    // The third byte is 09 where the script wants 03. That is byte 2 of the item counted from 0,
    // and stream offset 4 + 2 = 6 after the first int32. The report prints both sides from that
    // byte on: 0304 and 0904.
    c.ch->write(c.ch, "\x01\x02\x09\x04", 4);
    const auto start = std::chrono::steady_clock::now();
    int32_t w = 0;
    /* the General ends instead of answering: the client's read fails, well before its own bound */
    EXPECT_NE(c.get(&w), QOV_OK);
    // Five seconds is half the client's 10000 ms timeout, so passing shows the read failed because
    // the job ended and not because it ran out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    c.finish();
    EXPECT_EQ(g.transcript(),
              "read i32 8811\n"
              "MISMATCH item 2 (script line 2: read bytes 4 01020304): byte 2 of the item "
              "(stream offset 6): expected 0304, got 0904\n");
}

TEST(ScriptedGeneral, ASilentClientEndsTheJobWhenTheReadBoundRunsOut) {
    qovt::Kernel k(qovt::scriptedKernelConfig());
    qovt::ScriptedGeneral g("read i32 8811\nread i32 724\n");
    // The General gives up after 200 ms, long before the client's 10000 ms, so it is the General's
    // bound that ends this job.
    g.install(k.h, 200);
    Client c(k.h);
    ASSERT_NE(c.ch, nullptr);
    c.put(8811);
    int32_t w = 0;
    EXPECT_NE(c.get(&w), QOV_OK);
    c.finish();
    const std::string t = g.transcript();
    // Searches for a part only, as the transcript also holds the line of the first item and may
    // say more after "failed".
    EXPECT_NE(t.find("MISMATCH item 2 (script line 2: read i32 724): the read of 4 bytes at stream offset 4 "
                     "failed"),
              std::string::npos)
        << t;
}

TEST(ScriptedGeneral, AFaultyScriptIsReportedWithItsLine) {
    qovt::Kernel k(qovt::scriptedKernelConfig());
    struct Case {
        const char* script;
        const char* report;
    };
    const Case cases[] = {
        {"read i32 1\nread bytes 3 0a0b\n", "SCRIPT ERROR line 2: the hex digits do not give the announced byte count"},
        {"repeat 2\nread i32 1\n", "SCRIPT ERROR a repeat block has no end"},
        {"write text \"open\n", "SCRIPT ERROR line 1: a text segment is not closed"},
        {"jump 3\n", "SCRIPT ERROR line 1: unknown item"},
    };
    // The kernel is shared by the cases, but each has its own directory, and install overwrites
    // the settings before the next General starts.
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.script);
        qovt::ScriptedGeneral g(cs.script);
        g.install(k.h);
        Client c(k.h);
        ASSERT_NE(c.ch, nullptr);
        int32_t w = 0;
        EXPECT_NE(c.get(&w), QOV_OK);
        c.finish();
        EXPECT_EQ(g.transcript().rfind(cs.report, 0), 0u) << g.transcript();
    }
}

}  // namespace
