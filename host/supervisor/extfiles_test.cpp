/*
** External files by fileref: the options the open accepts, lines kept
** within the record length (4105 for a cut one, the rest of that line
** dropped), the unknown fileref, and the write through a writer and its
** object as the recording file of the test kit gives it.
*/
#include <fstream>
#include <sstream>

#include "qov/extfile.h"
#include "recfile.h"
#include "supfixture.h"

namespace {

class ExtFilesTest : public SupervisorTest {
  protected:
    std::string path;
    char ref[9] = "DUMPOUT ";
    void SetUp() override {
        SupervisorTest::SetUp();
        path = librefPath("WORK") + "/dump.txt";
        ASSERT_EQ(xxrasgn(ref, nullptr, path.c_str(), -1), 0u);
    }
    static QovsExtFileOptions options(int32_t recordLength) {
        QovsExtFileOptions o{};
        o.mode = QOVS_EXTFILE_WRITE;
        o.recordKind = QOVS_EXTFILE_VARIABLE;
        o.recordLength = recordLength;
        return o;
    }
    std::string written() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ExtFilesTest, LinesAreKeptWithinTheRecordLength) {
    const QovsExtFileOptions o = options(8);
    QovsExtFile* f = nullptr;
    ASSERT_EQ(xxropen(ref, &o, &f), 0u);
    struct Write {
        const char* text;
        int32_t status;
    } writes[] = {
        {"header\n", 0},
        {"  ab", 0},
        {"cdef\n", 0}, /* a line made of two writes fills 8 */
        {"123456789\nok\n", 4105},
        {"\n", 0},
        {"", 0}, /* the cut line loses its ninth byte */
        {"abcd", 0},
        {"efghij\n", 4105}, /* a cut in the second write of a line */
    };
    for (const Write& w : writes)
        EXPECT_EQ(xxwrite(f, w.text, static_cast<int64_t>(std::strlen(w.text)), 6), w.status) << w.text;
    EXPECT_EQ(xxclose(f), 0u);
    EXPECT_EQ(written(), "header\n  abcdef\n12345678\nok\n\nabcdefgh\n");
}

TEST_F(ExtFilesTest, RefusedOpens) {
    QovsExtFile* f = reinterpret_cast<QovsExtFile*>(&ref);
    const QovsExtFileOptions good = options(1024);
    QovsExtFileOptions badMode = good, badKind = good, tooLong = good;
    badMode.mode = 0x1011;
    badKind.recordKind = 1;
    tooLong.recordLength = (1 << 20) + 1;
    struct Case {
        const char* ref;
        const QovsExtFileOptions* o;
        QovStatus status;
    } cases[] = {
        {"NOSUCH  ", &good, QOVS_S_NOTASSIGNED}, {"        ", &good, QOVS_S_NOTASSIGNED}, {ref, &badMode, QOV_S_BADARG},
        {ref, &badKind, QOV_S_BADARG},           {ref, &tooLong, QOV_S_BADARG},           {ref, nullptr, QOV_S_BADARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xxropen(c.ref, c.o, &f), c.status) << c.ref;
        EXPECT_EQ(f, nullptr) << c.ref;
    }
    char inMissingDir[9] = "NODIR   ";
    const std::string bad = librefPath("WORK") + "/no/such/dir/x.txt";
    ASSERT_EQ(xxrasgn(inMissingDir, nullptr, bad.c_str(), -1), 0u);
    EXPECT_EQ(xxropen(inMissingDir, &good, &f), QOV_S_FAILED);
    EXPECT_EQ(xxwrite(nullptr, "x", 1, 6), static_cast<int32_t>(QOV_S_BADARG));
}

TEST_F(ExtFilesTest, TheWriterFormRecordsFailsAndCuts) {
    qovt::RecordingFile r;
    r.failAt = 3;
    r.cutAt = 2;
    const int32_t want[] = {0, QOVS_EXTFILE_CUT, static_cast<int32_t>(QOV_S_FAILED), 0};
    const char* texts[] = {"a\n", "bb\n", "lost\n", "c\n"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(xxwrite(&r.file, texts[i], static_cast<int64_t>(std::strlen(texts[i])), 6), want[i]) << i;
    EXPECT_EQ(r.writes, (std::vector<std::string>{"a\n", "bb\n", "c\n"}));
    EXPECT_EQ(r.flags, (std::vector<int32_t>{6, 6, 6}));
    EXPECT_EQ(r.calls, 4);
    EXPECT_EQ(r.text(), "a\nbb\nc\n");
}

}  // namespace
