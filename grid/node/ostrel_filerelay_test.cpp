/*
** The file relay of the grid node on the recording table: the General's
** files in pieces, the one-shot requests, and the base Captain's file.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

/* ------------------------------------------------------------- File relay */

struct FileRelay : SyncFixture {
    std::string dir;
    void SetUp() override {
        SyncFixture::SetUp();
        // A non-null marker, not a real channel; the relay only hands it on to the client writes.
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        // Without the file service openForRelay gives null, and every file here would look
        // missing.
        ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        char tmpl[] = "/tmp/ostrel-relay-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        k.h->qovExtensionRelease(k.h, reinterpret_cast<ExtensionRec*>(ns.ioe));
        // No test makes all three names; unlink just fails on the others, and rmdir needs the
        // directory empty.
        for (const char* n : {"/a", "/b", "/c"}) unlink((dir + n).c_str());
        rmdir(dir.c_str());
        SyncFixture::TearDown();
    }
    std::wstring file(const char* name, size_t bytes) {
        const std::string path = dir + name;
        FILE* f = fopen(path.c_str(), "wb");
        for (size_t i = 0; i < bytes; ++i) fputc('x', f);
        fclose(f);
        return std::wstring(path.begin(), path.end());
    }
    /* The client's stream as int32 words, with piece bytes counted apart. */
    std::string stream() const {
        std::string out;
        size_t at = 0;
        int32_t w = 0;
        while (at + 4 <= r.client.size()) {
            memcpy(&w, r.client.data() + at, 4);
            at += 4;
            out += std::to_string(w) + " ";
            // The first word, "8808 ", leaves out at exactly 5 characters, so it is not taken for
            // a piece length. In "8808 10 0 " the 10 skips ten payload bytes and the next word
            // read is the 0.
            if (w > 0 && w <= 1024 && out.size() > 5) at += static_cast<size_t>(w);
        }
        return out;
    }
};

TEST_F(FileRelay, TheGeneralsFileGoesInPiecesOf1024EndedBy0) {
    struct Case {
        size_t bytes;
        const char* stream;
    };
    // 1024 bytes fill one piece and only the closing 0 follows; one byte more needs a second piece
    // of length 1.
    const Case cases[] = {{0, "8808 0 "}, {1024, "8808 1024 0 "}, {1025, "8808 1024 1 0 "}};
    for (const Case& c : cases) {
        r.client.clear();
        const std::wstring path = file("/a", c.bytes);
        EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, 7), QOV_OK) << c.bytes;
        EXPECT_EQ(stream(), c.stream) << c.bytes;
        const std::string words = c.stream;
        // Each word in the expected text ends in a space, so the spaces count the words: 1025
        // bytes give 4 words, 16 + 1025 = 1041 bytes. This catches a short tail that stream()
        // would ignore.
        EXPECT_EQ(r.client.size(), 4 * static_cast<size_t>(std::count(words.begin(), words.end(), ' ')) + c.bytes)
            << c.bytes;
    }
    /* a file that cannot be opened is an empty one */
    r.client.clear();
    // The file word goes out before the open is tried, so a failed open can only be told as length
    // 0.
    EXPECT_EQ(genSendFileToClient(&g, L"/nonexistent/ostrel", 0, 7), QOV_OK);
    EXPECT_EQ(stream(), "8808 0 ");
}

TEST_F(FileRelay, AOneShotRequestIsServedOnceAndOnlyWhenAsked) {
    const std::wstring path = file("/b", 10);
    r.client.clear();
    EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, OSTREL_FILE_USERSTATS), QOV_OK);
    EXPECT_TRUE(r.client.empty()) << "the bit is not set";
    ns.options.modeFlags = OSTREL_MODE_CODEGEN4_FILE;
    EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, OSTREL_FILE_USERSTATS), QOV_OK);
    EXPECT_EQ(stream(), "8808 10 0 ");
    // The bit is cleared before the file is opened, so a failed open uses up the request too.
    EXPECT_EQ(ns.options.modeFlags, 0u) << "the request is cleared";
    r.client.clear();
    EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, OSTREL_FILE_USERSTATS), QOV_OK);
    EXPECT_TRUE(r.client.empty());
}

TEST_F(FileRelay, TheBaseCaptainsFileIsPassedOnAndAnOversizedPieceIsRefused) {
    ns.ownRank = 3;
    /* without run flags 0x2 nothing is asked */
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    ns.options.runFlags = OSTREL_RUN_CODEGEN_FILE;
    // The integers the base Captain answers with: the file word, a piece of 3 bytes, the end.
    r.words = {8808, 3, 0};
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_OK);
    EXPECT_EQ(r.client.size(), 4u + 4 + 3 + 4);
    r.client.clear();
    // Any word but the file word is passed on and ends the relay, with no lengths to follow.
    r.words = {8912};
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_OK);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{8912}));
    r.client.clear();
    r.calls.clear();
    // 2000 is over the piece limit: the client gets one -1, and the relay reads on to the
    // Captain's 0 without forwarding it, so that no send is left unreceived.
    r.words = {8808, 2000, 0};
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_S_BADARG);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{8808, -1}));
    bool drained = false;
    for (const Call& x : r.calls) drained = drained || (x.op == "recv" && x.count == 2000);
    EXPECT_TRUE(drained) << "the oversized piece is still taken";
}

TEST_F(FileRelay, TheBaseCaptainAnswers8912WhenItHasNoFile) {
    CaptainNode c{};
    c.node = &ns;
    ns.options.runFlags = OSTREL_RUN_CODEGEN_FILE;
    ns.ownRank = 1;
    ns.baseCaptain = 0;
    EXPECT_EQ(capSendFileToGen(&c, nullptr, 1), QOV_OK);
    EXPECT_TRUE(r.calls.empty()) << "only the base Captain sends";
    ns.ownRank = 0;
    EXPECT_EQ(capSendFileToGen(&c, nullptr, 1), QOV_OK);
    // The General's go byte is received first, then the answer is sent.
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1].value, 8912);
    r.calls.clear();
    const std::wstring path = file("/c", 5);
    EXPECT_EQ(capSendFileToGen(&c, path.c_str(), 1), QOV_OK);
    std::vector<int32_t> words;
    // The go byte and the piece itself travel as characters, so only the file word and the lengths
    // are gathered.
    for (const Call& x : r.calls)
        if (x.op == "send" && x.type == kInt32) words.push_back(x.value);
    EXPECT_EQ(words, (std::vector<int32_t>{8808, 5, 0}));
}

}  // namespace
