/*
** Tests of the grid channel utilities against the scripted General and a
** recording channel: memory blocks and files in their pieces, files that
** shrink or are too large, files received byte for byte (long pieces,
** switches off, unwritable paths), journal relay with levels and long
** lines, name-info golden bytes and the timing trace.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "client/grid/gridtest.h"

namespace {

// The group given to hostMessageNumbers, xpmlog and Myodsmsgs. Tests compare the whole list of its
// numbers, so an extra note or a different order fails as surely as a missing one.
constexpr int32_t kGroup = 975;

// A linear congruential generator whose unsigned arithmetic wraps at 32 bits, so one seed gives
// the same bytes on each run. Each byte is taken from bits 16 to 23, since the low bits of such a
// generator repeat after a few steps. Callers use different seeds so that swapped blocks or files
// show up.
std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

// Gives an empty string both for an empty file and for one that can't be opened. A caller that
// must tell them apart needs a check of its own, as with access() or stat().
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The four bytes in the machine's own order, matching an int32 written to the channel straight
// from memory.
std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

/* --------------------------------------------------------- memory blocks */

TEST_F(GridClientTest, MemoryBlocksGoAsTheLengthAndPiecesOfOneMebibyte) {
    const std::string one = pattern(1048576, 1), more = pattern(1048577, 2);
    qovt::ScriptedGeneral files("");
    const std::string fOne = files.writeFile("one", one), fMore = files.writeFile("more", more);
    // The script is the other end of the channel: its reads take what the client sends, in the
    // order of the calls below. A block of 1048577 bytes is read in one go, so the script proves
    // the content but not the split; the split shows in the count of 568 notes, one for each
    // piece.
    start("read i32 0\n"
          "read i32 0\n"
          "read i32 1048576\nread bytes 1048576 @" + fOne + "\n"
          "read i32 1048577\nread bytes 1048577 @" + fMore + "\n"
          "read i32 0\n");
    state->debugFlag = 1;
    // The null pointer outweighs the length of 99: a length of 0 goes out, and no bytes follow.
    EXPECT_EQ(TwvSendMemPtr(state.get(), nullptr, 99, "none"), QOV_OK);
    EXPECT_EQ(TwvSendMemPtr(state.get(), one.data(), 0, "empty"), QOV_OK);
    EXPECT_EQ(TwvSendMemPtr(state.get(), one.data(), 1048576, "one"), QOV_OK);
    EXPECT_EQ(TwvSendMemPtr(state.get(), more.data(), 1048577, "more"), QOV_OK);
    // Answers the script's closing "read i32 0". A stray or missing byte in the blocks before
    // would shift this word and spoil the match.
    put(0);
    const std::string t = finish();
    EXPECT_NE(t.find("END"), std::string::npos) << t;
    /* notes: 562 for none; 567, 569 for the empty block; 567, 568, 569; 567, 568, 568, 569 */
    const std::vector<int32_t> expected = {562, 567, 569, 567, 568, 569, 567, 568, 568, 569};
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), expected);
}

TEST_F(GridClientTest, MemoryBlockStopsAtTheFirstFailedWriteAndReturnsItsStatus) {
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    // 3145733 bytes need four pieces, the last of 5 bytes, so a failure at the second piece leaves
    // data that must not be sent.
    const std::string data = pattern(3 * 1048576 + 5, 3);
    rc.failAt = 3;   /* length, first piece, then the second piece fails */
    EXPECT_EQ(TwvSendMemPtr(state.get(), data.data(), static_cast<int64_t>(data.size()), "x"), QOVG_S_CLOSED);
    // The failing write itself is not recorded, so two entries mean the length and the first piece
    // went out and nothing after them.
    ASSERT_EQ(rc.writes.size(), 2u);
    EXPECT_EQ(rc.writes[0], int32Bytes(3 * 1048576 + 5));
    EXPECT_EQ(rc.writes[1].size(), 1048576u);
    // The recorder lives in this function, while the state belongs to the fixture; the pointer is
    // cleared before the recorder goes out of scope.
    state->gridChannel = nullptr;
}

/* ----------------------------------------------------------- files sent */

TEST_F(GridClientTest, FilesGoAsTheSizeAndPiecesOf8096Bytes) {
    qovt::ScriptedGeneral files("");
    const std::string empty = files.writeFile("empty", "");
    // 8096 bytes fill one piece exactly, and 8097 leave a single byte for a second: the two sides
    // of the piece limit.
    const std::string exact = pattern(8096, 4), over = pattern(8097, 5);
    const std::string fExact = files.writeFile("exact", exact), fOver = files.writeFile("over", over);
    start("read i32 0\n"
          "read i32 0\n"
          "read i32 8096\nread bytes 8096 @" + fExact + "\n"
          "read i32 8097\nread bytes 8097 @" + fOver + "\n"
          "read i32 -1\n"
          "read i32 0\n");
    EXPECT_EQ(TwvSendFile(state.get(), nullptr), QOV_OK);
    EXPECT_EQ(TwvSendFile(state.get(), empty.c_str()), QOV_OK);
    EXPECT_EQ(TwvSendFile(state.get(), fExact.c_str()), QOV_OK);
    EXPECT_EQ(TwvSendFile(state.get(), fOver.c_str()), QOV_OK);
    // The size -1 goes out even though the call fails, so the General, which is waiting for a
    // size, gets its answer and the next word is read in its place.
    EXPECT_EQ(TwvSendFile(state.get(), (files.dir + "/missing").c_str()), TWV_S_FAILED);
    put(0);
    const std::string t = finish();
    EXPECT_NE(t.find("END"), std::string::npos) << t;
}

TEST_F(GridClientTest, AFileOf2GiBOrMoreIsRefusedWithSizeMinusOne) {
    qovt::ScriptedGeneral files("");
    const std::string big = files.dir + "/sparse";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 3 GiB is 3221225472, above the int32 limit of 2147483647, so the size can't be sent as it
    // is. Extending the file by ftruncate writes no data, which keeps the test quick. The LL
    // suffix is needed because 3 << 30 overflows an int.
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
    close(fd);
    start("read i32 -1\nread i32 0\n");
    EXPECT_EQ(TwvSendFile(state.get(), big.c_str()), TWV_S_FAILED);
    put(0);
    EXPECT_NE(finish().find("END"), std::string::npos);
}

TEST_F(GridClientTest, AFileThatGivesLessThanItsSizeIsPaddedWithZerosAndFails) {
    /* a kernel attribute file: its size says 4096, its content is a few bytes */
    const char* path = "/sys/devices/system/cpu/online";
    struct stat st {};
    const std::string content = readAll(path);
    // The case needs a file that claims more than it yields and whose claimed size fits one piece
    // of 8096 bytes. If stat fails, the later conditions, which use st, are not evaluated.
    if (stat(path, &st) != 0 || st.st_size <= static_cast<off_t>(content.size()) || st.st_size > 8096)
        GTEST_SKIP() << "no file here reports more bytes than it gives";
    std::string expected = content;
    // If the file gives "0-3" and a newline, 4 bytes, but reports 4096, the General must receive
    // those 4 bytes and 4092 zeros. The size was announced before the shortage was found, so fewer
    // bytes would make it take later words for file content.
    expected.resize(static_cast<size_t>(st.st_size), '\0');
    qovt::ScriptedGeneral files("");
    const std::string fExpected = files.writeFile("expected", expected);
    start("read i32 " + std::to_string(st.st_size) + "\nread bytes " + std::to_string(st.st_size) + " @" +
          fExpected + "\nread i32 0\n");
    EXPECT_EQ(TwvSendFile(state.get(), path), static_cast<QovStatus>(-1));
    put(0);
    EXPECT_NE(finish().find("END"), std::string::npos);
}

/* ------------------------------------------------------- files received */

TEST_F(GridClientTest, FilesFromTheGridAreReproducedAndTheChannelStaysInStep) {
    qovt::ScriptedGeneral files("");
    const std::string data = pattern(5000, 6), longPiece = pattern(3000, 7);
    const std::string src = files.writeFile("src", data), piece = files.writeFile("piece", longPiece);
    const std::string out1 = files.dir + "/out1", out2 = files.dir + "/out2";
    const std::string unwritable = files.dir + "/no/such/dir/out";
    // One answer for each of the four calls: 8912 means there is no file; "file" sends one whole;
    // 8808 opens a file spelled out by hand, with a piece length, the piece and a length of 0 to
    // end it; the last "file" is for the unwritable path. 4711 is a marker that belongs to no
    // file.
    start("write i32 8912\n"
          "file @" + src + "\n"
          "write i32 8808\nwrite i32 3000\nwrite bytes 3000 @" + piece + "\nwrite i32 0\n"
          "file @" + src + "\n"
          "write i32 4711\n"
          "read i32 0\n");
    EXPECT_EQ(TwvReadFileFromGrid(state.get(), (files.dir + "/nothing").c_str()), QOV_OK);
    // An end-of-data answer is a success, but must not leave an empty file behind.
    EXPECT_NE(access((files.dir + "/nothing").c_str(), F_OK), 0);
    EXPECT_EQ(TwvReadFileFromGrid(state.get(), out1.c_str()), QOV_OK);
    EXPECT_EQ(readAll(out1), data);
    EXPECT_EQ(TwvReadFileFromGrid(state.get(), out2.c_str()), QOV_OK);
    EXPECT_EQ(readAll(out2), longPiece);
    // Drops the messages of the earlier calls, so that the list below holds just those of the
    // unwritable path.
    qovt::clearHostRecords();
    // The call succeeds although nothing can be stored: the pieces must still be read off the
    // channel, or they would be taken for the answer to the next request.
    EXPECT_EQ(TwvReadFileFromGrid(state.get(), unwritable.c_str()), QOV_OK);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{2136, 192}));
    /* the channel is still in step: the next word is the one the General wrote after the file */
    int32_t w = 0;
    ASSERT_EQ(state->gridChannel->read(state->gridChannel, &w, 4, intmap), QOV_OK);
    EXPECT_EQ(w, 4711);
    put(0);
    EXPECT_NE(finish().find("END"), std::string::npos);
}

TEST_F(GridClientTest, AGeneratedCodeFileWhoseSwitchIsOffIsNotRequested) {
    qovt::ScriptedGeneral files("");
    char codegen[] = "/tmp/never-written.txt";
    // The path passed below is the one registered here, and the test turns no switch on for it.
    state->stmtTexts.codegenFile[0] = codegen;
    start("write i32 77\nread i32 0\n");
    EXPECT_EQ(TwvReadFileFromGrid(state.get(), codegen), QOV_OK);
    int32_t w = 0;
    // The 77 must still be waiting. Had the call read an answer, it would have taken this word,
    // which is neither 8808 nor 8912, and failed.
    ASSERT_EQ(state->gridChannel->read(state->gridChannel, &w, 4, intmap), QOV_OK);
    EXPECT_EQ(w, 77);
    put(0);
    EXPECT_NE(finish().find("END"), std::string::npos);
    // The state holds a pointer to the local array, so it is cleared before the array's lifetime
    // ends.
    state->stmtTexts.codegenFile[0] = nullptr;
}

TEST_F(GridClientTest, AFileAnswerOtherThanAFileOrEndOfDataFails) {
    // 5 is neither the start of a file nor the end of data, so the call reports message 186 and
    // fails without reading on.
    start("write i32 5\nread i32 0\n");
    EXPECT_EQ(TwvReadFileFromGrid(state.get(), "/tmp/x"), TWV_S_FAILED);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{186});
    put(0);
    finish();
}

/* ------------------------------------------------------------- journals */

TEST_F(GridClientTest, JournalLinesKeepTheirLevelWithTheClientsPrefix) {
    // Three calls consume this: a journal with six lines, an empty journal, and the word 17, which
    // starts no journal and makes the third call return 1 instead of 0.
    start("journal begin\n"
          "journal line \"NOTE: from a node\"\n"
          "journal line \"WARNING: careful\"\n"
          "journal line \"ERROR: broken\"\n"
          "journal line \"plain line\"\n"
          "journal line \"NOTE: \"\n"
          "journal line \"NOTE: \" \"x\"*8090\n"
          "journal end\n"
          "journal begin\njournal end\n"
          "write i32 17\n"
          "read i32 0\n");
    qovt::clearHostRecords();
    EXPECT_EQ(TwvReadJournalsFromGrid(state.get()), 0);
    EXPECT_EQ(TwvReadJournalsFromGrid(state.get()), 0);
    EXPECT_EQ(TwvReadJournalsFromGrid(state.get()), 1);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{152});
    const std::vector<qovt::LogLine> lines = qovt::logLines();
    // The six journal lines make seven log lines, as the longest is split in two; the eighth
    // leaves room for message 152. This is asserted first because the loop below indexes the
    // lines.
    ASSERT_GE(lines.size(), 8u);
    struct Want {
        int32_t level;
        std::string text;
    };
    const std::vector<Want> want = {
        {2, "NOTE: from a node"}, {3, "WARNING: careful"}, {4, "ERROR: broken"}, {1, "plain line"},
        /* no longer than the prefix: printed as it is */
        {1, "NOTE: "},
        /* 8096 bytes: a first piece of 8095 without level, then the last byte tested alone */
        {1, "NOTE: " + std::string(8089, 'x')}, {1, "x"}};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].level, want[i].level);
        EXPECT_EQ(lines[i].text, want[i].text);
    }
    put(0);
    finish();
}

/*
** A warning of the grid that positions could not be priced, or its error
** that a position has no pricing method, raises the return code to 4, and
** only those: other levels with the same words, and a lower count form,
** leave it as it was; a code above 4 stays.
*/
TEST_F(GridClientTest, OnlyAWarningThatPositionsWentUnpricedRaisesTheReturnCodeTo4) {
    // Each row gives the return code before and after one journal line. The rows with 1012 and
    // 1008 show that the code is only ever raised: a plain assignment of 4 would lower them.
    struct Case {
        const char* line;
        int32_t before, after;
    } cases[] = {
        {"WARNING: 9 positions could not be priced because their basecase value is missing.", 0, 4},
        {"WARNING: 36 positions could not be priced, the first of them B01 B02: no value for x.", 0, 4},
        {"WARNING: 9 positions could not be priced because their basecase value is missing.", 1012, 1012},
        {"NOTE: 9 positions could not be priced because their basecase value is missing.", 0, 0},
        {"ERROR: 9 positions could not be priced.", 0, 0},
        {"WARNING: positions could not be priced.", 0, 0},
        {"WARNING: The length (8) of the primary key 'INSTID' does not match.", 0, 0},
        {"ERROR: No pricing method was found for position 'B01' (type=BONDPRICE).", 0, 4},
        {"ERROR: No pricing method was found for position 'B01' (type=BONDPRICE).", 1008, 1008},
        {"WARNING: No pricing method was found for position 'B01' (type=BONDPRICE).", 0, 0},
        {"NOTE: No pricing method was found for position 'B01' (type=BONDPRICE).", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is placed between double quotes in the script, so a row may hold single quotes
        // but no double ones.
        start(std::string("journal begin\njournal line \"") + c.line + "\"\njournal end\nread i32 0\n");
        // All rows share one state, so the code is set afresh each time; otherwise a 4 or 1012
        // left by one row would decide the next.
        state->returnCode = c.before;
        EXPECT_EQ(TwvReadJournalsFromGrid(state.get()), 0);
        EXPECT_EQ(state->returnCode, c.after);
        put(0);
        finish();
    }
}

/* ------------------------------------------------------- message lines */

/*
** A message's line with its arguments comes back as the log would show it
** (without its level), formatted through the host's capture: nothing of it
** reaches the log or the message records, and the route selected before
** is selected again; a message without a text gives an empty line.
*/
TEST_F(GridClientTest, AMessagesLineComesBackAsTheLogWouldShowItAndNothingIsLogged) {
    qovt::clearHostRecords();
    // Logs the message the ordinary way to get the reference text. The first 9 is the number
    // printed, the second the precision for the 9 characters of the key.
    xpmlog(kGroup, 3006, "%d %.*s", 9, 9, "NOSUCHKEY");
    const std::vector<qovt::LogLine> before = qovt::logLines();
    ASSERT_EQ(before.size(), 1u);
    // Selects a route other than the usual one, so that the last check can tell a restored route
    // from a default.
    xpselec(nullptr, -2);
    const std::string line = Myodsmsgs(kGroup, 3006, "%d %.*s", 9, 9, "NOSUCHKEY");
    EXPECT_EQ(line, before[0].text);
    // Without a format there are no arguments, and the key of the call before must not linger in
    // the result.
    EXPECT_EQ(std::string(Myodsmsgs(kGroup, 3006, nullptr)).find("NOSUCHKEY"), std::string::npos);
    EXPECT_STREQ(Myodsmsgs(kGroup, 987654, "%d", 1), "") << "no text for the number";
    EXPECT_EQ(qovt::logLines().size(), 1u) << "the captured lines were not logged";
    // The single 3006 is the one from xpmlog; the two Myodsmsgs calls with the same number add
    // none.
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{3006});
    EXPECT_EQ(xpselec(nullptr, -1), -2) << "the print route is selected again";
}

/* ------------------------------------------------------------ name info */

TEST_F(GridClientTest, NameInfoGoesInTenWritesOrNineWithoutText) {
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    // Zeroed, so attributes not set below are expected as int32 zeros, and the second name is
    // filled up with zero bytes. The first is filled with blanks instead, which shows that the 32
    // bytes of a name go out unchanged.
    NameInfo recs[2]{};
    std::memcpy(recs[0].name, "PRICE", 5);
    std::memset(recs[0].name + 5, ' ', 27);
    recs[0].kind = TWV_NAMEINFO_NUMERIC;
    recs[0].attr[0] = 8;
    recs[0].attr[1] = 16;
    recs[0].attr[4] = 2;
    recs[0].textLength = 5;
    char label[] = "Price";
    recs[0].text = label;
    std::memcpy(recs[1].name, "CCY", 3);
    recs[1].kind = TWV_NAMEINFO_CHAR;
    recs[1].attr[0] = 3;
    recs[1].attr[3] = -1;
    TwvGridWriteNameInfo(state.get(), recs, 2);
    // A record goes as its name, one byte of kind, five attributes and the text length, each in
    // its own write, then the text if there is one. That makes nine entries for the first record
    // and eight for the second, which ends with its length of 0.
    const std::vector<std::string> want = {
        "PRICE" + std::string(27, ' '), std::string(1, '\x01'), int32Bytes(8), int32Bytes(16), int32Bytes(0),
        int32Bytes(0), int32Bytes(2), int32Bytes(5), "Price",
        "CCY" + std::string(29, '\0'), std::string(1, '\0'), int32Bytes(3), int32Bytes(0), int32Bytes(0),
        int32Bytes(-1), int32Bytes(0), int32Bytes(0)};
    EXPECT_EQ(rc.writes, want);
    rc.writes.clear();
    // A count of 0 writes nothing at all, not even a count.
    TwvGridWriteNameInfo(state.get(), recs, 0);
    EXPECT_TRUE(rc.writes.empty());
    state->gridChannel = nullptr;
}

/* ---------------------------------------------------------------- timing */

TEST_F(GridClientTest, TimingTraceNotesEachStepOnlyWhenSwitchedOn) {
    TwvDebugTimingMessage0(state.get());
    // With the switch off the stamp stays 0, so neither call leaves a trace in the state or the
    // messages.
    EXPECT_EQ(state->gridClient.lastStamp, 0.0);
    TwvDebugTimingMessage(state.get(), "Connecting_to_the_grid", 22);
    EXPECT_TRUE(qovt::hostMessageNumbers(kGroup).empty());
    // Set with OR, so the other run flags keep their values.
    state->options.runFlags |= 0x1000000u;
    TwvDebugTimingMessage0(state.get());
    const double stamp = state->gridClient.lastStamp;
    EXPECT_GT(stamp, 0.0);
    TwvDebugTimingMessage(state.get(), "Connecting_to_the_grid", 22);
    const std::vector<qovt::HostMessage> m = qovt::hostMessages();
    // Only one message: the first call just takes the starting stamp, and the second reports the
    // step.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].number, 576);
    // Only the start is compared, as the rest varies with the time measured. 22 is the length of
    // the step's name, passed along with it.
    EXPECT_EQ(m[0].args.rfind("22 Connecting_to_the_grid ", 0), 0u) << m[0].args;
    EXPECT_GE(state->gridClient.lastStamp, stamp);
    // Passes if it returns: a null state must be tolerated.
    TwvDebugTimingMessage(nullptr, "x", 1);
}

TEST_F(GridClientTest, CurrentTimeComesFromThePerformanceExtensionWhenGiven) {
    ExtensionRec* perf = k.h->qovExtensionLoad(k.h, L"qovperf", 7, nullptr, nullptr);
    // Must stop the test here, since a null extension would silently select the host's clock in
    // the next check.
    ASSERT_NE(perf, nullptr);
    const double now = static_cast<double>(time(nullptr));
    // With the extension the time counts from 1970, like time(). The 2 seconds allow for time()
    // giving whole seconds and for the moment between the two calls.
    EXPECT_NEAR(TwvCurrentTime(perf), now, 2.0);
    /* the host date-time counts from 1960 in local time */
    EXPECT_NEAR(TwvCurrentTime(nullptr), zdattim(), 1.0);
    // 1960 lies 3653 days, or 315619200 seconds, before 1970, far more than any time zone offset,
    // so the host's value is the larger one everywhere.
    EXPECT_GT(zdattim(), now);
    k.h->qovExtensionRelease(k.h, perf);
}

}  // namespace
