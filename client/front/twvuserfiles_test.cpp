/*
** Tests of the user files: the checks of the "USER_FILES" option (with the
** names that would reach outside the destination directory, files of 2 GiB
** and paths over 512 bytes refused), and the copy and removal exchanges
** against the scripted General: nothing to send, two files under their
** destination names, the failure points, removal keeping the directory,
** and records that are never copied again.
*/
#include "twvuserfiles.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/grid/gridtest.h"
#include "morvane.h"
#include "parsedstmt.h"
#include "twvparse.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kGroup = 975;
// One acknowledgement answers one journalsFail and statusFails pair in the code under test, so the
// number of kAck in a script has to equal the number of such pairs the call passes through.
const char* const kAck = kGeneralAck;

// Each exchange test first scripts what the General reads and writes, then makes the call, and at
// the end compares the transcript with the script. The option's file checks look at the disk, so
// the two source files really exist, with sizes 5 and 6 that the copy test expects on the channel.
class UserFilesTest : public GridClientTest {
protected:
    fs::path dir;

    void SetUp() override {
        GridClientTest::SetUp();
        dir = fs::temp_directory_path() / ("twvuf_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "a.txt") << "alpha";
        std::ofstream(dir / "b.txt") << "bravo!";
        gridMode(true);
    }
    void TearDown() override {
        gridMode(false);
        fs::remove_all(dir);
        GridClientTest::TearDown();
    }
    void gridMode(bool on) {
        qovh_set_text(k.h, "OSENV.GRIDINSTALLLOC", on ? "/opt/grid" : "");
        qovh_set_text(k.h, "OSENV.GRIDHOST", on ? "head" : "");
    }
    std::string src() const { return dir.string() + "/"; }
    /* The option checked on a state with statement text; the step's code (-1 when it went on). */
    int32_t parse(const std::string& option) {
        Parsed p("USER_FILES=(" + option + ");");
        // Cleared before each parse, so that the message checks see this option's messages only.
        qovt::clearHostRecords();
        return qovt::runAsStep([&] { TwvParseUserFilesArg(state.get(), p.node()); });
    }
    TwvUserFiles* record() { return static_cast<TwvUserFiles*>(state->gridSetup.userFiles); }
    // The last message counts, not the first: the parser stores its record before it checks the
    // texts, and a parse that replaces a record notes 3093 ahead of the message that ends it.
    int32_t lastMessage() {
        const auto n = qovt::hostMessageNumbers(kGroup);
        return n.empty() ? 0 : n.back();
    }
    /* A record of two source files (destination names when given), as the option builds it. */
    void twoFiles(bool destNames) {
        // SHARED makes the copy announce mode 2. Without DST_FILES the nodes get the source names.
        std::string o = "SRC_PATH='" + src() + "' SRC_FILES=('a.txt' 'b.txt') DST_PATH='/dst/' DST_FSTYPE=SHARED";
        if (destNames) o += " DST_FILES=('x' 'y')";
        ASSERT_EQ(parse(o), -1);
    }
    /* The General's reads of the list of two files named n1, n2 with the mode, and the two acknowledgements. */
    static std::string list(const std::string& n1, const std::string& n2, int32_t mode) {
        // For "x", "y" and mode 2 the General reads 2, 1, "x", 1, "y", 5, "/dst/", 2. The length 5
        // is fixed, so this fits only records whose destination is "/dst/". The two
        // acknowledgements answer messages 3065 to 3068.
        return "read i32 2\nread i32 " + std::to_string(n1.size()) + "\nread text " + std::to_string(n1.size()) +
               " \"" + n1 + "\"\nread i32 " + std::to_string(n2.size()) + "\nread text " +
               std::to_string(n2.size()) + " \"" + n2 + "\"\nread i32 5\nread text 5 \"/dst/\"\nread i32 " +
               std::to_string(mode) + "\n" + kAck + kAck;
    }
    /* Copy steps 2 to 5: the nodes share no file system and had the directory. */
    static std::string copyHead() {
        // The first value written is the file system type, where only 2 means shared; the second
        // says that the directory existed. Of the five acknowledgements after them, two answer
        // 3085 to 3088 and three answer the pairs 3074/3075, 3072/3073 and 3076/3077. The last one
        // follows the piece size.
        return std::string(kAck) + "write i32 1\nwrite i32 1\n" + kAck + kAck + kAck + kAck + kAck +
               "read i32 8096\n" + kAck;
    }
    // The closing 99 is a marker that transcript() sends after the call. A call that writes too
    // much or too little puts another value where 99 is expected, and the transcript no longer
    // matches.
    void run(const std::string& script) { start(script + "read i32 99\n"); }
    std::string transcript() {
        put(99);
        return finish();
    }
};

/* ------------------------------------------------------------------ option */

TEST_F(UserFilesTest, TheOptionBuildsTheRecordWithTrimmedTextsAndTheFileSystemType) {
    // The blanks before the source path and after '/dst/' must go before the separator check,
    // since "/dst/ " ends in a blank and would be refused with 2186.
    ASSERT_EQ(parse("SRC_PATH='  " + src() + "' SRC_FILES=('a.txt' 'b.txt') DST_PATH='/dst/ ' "
                    "DST_FILES=('x' 'y') DST_FSTYPE=SHARED"),
              -1);
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(std::string(record()->srcDir), src());
    EXPECT_EQ(record()->srcCount, 2);
    EXPECT_EQ(std::string(record()->destDir), "/dst/");
    ASSERT_EQ(record()->destCount, 2);
    EXPECT_EQ(std::string(record()->destNames[1]), "y");
    EXPECT_EQ(record()->destSwitches, TWV_UF_TYPE_GIVEN | TWV_UF_SHARED);
    /* a later option replaces the record with its note */
    ASSERT_EQ(parse("SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/d/' DST_FSTYPE=LOCAL"), -1);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{3093});
    EXPECT_EQ(record()->destSwitches, TWV_UF_TYPE_GIVEN);
    EXPECT_EQ(record()->destCount, 0);
}

TEST_F(UserFilesTest, OptionErrorsEndTheRunWithTheirMessage) {
    {
        // The inner block closes the stream before the file is resized.
        std::ofstream big(dir / "big.bin");
    }
    // 2147483648 is one more than the largest int32, the type in which sizes travel.
    fs::resize_file(dir / "big.bin", uint64_t{2147483648});
    // Directory and name together make 520 characters, over the limit of 512. No such file exists,
    // and a missing file would give 2192, so 2194 shows that the length is checked before the file
    // is looked up.
    const std::string longName(520 - src().size(), 'n');
    std::ofstream(dir / "long.txt") << "x";
    struct Case {
        std::string option;
        int32_t message;
    };
    // The first failed check ends the parse, so each option must pass the checks that come before
    // its own. The count mismatch 2196 is found before any path or name is checked, and the disk
    // is looked at last.
    const Case cases[] = {
        {"SRC_PATH='" + dir.string() + "' SRC_FILES='a.txt' DST_PATH='/dst/'", 2185},
        {"SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/dst'", 2186},
        {"SRC_PATH='' SRC_FILES='a.txt' DST_PATH='/dst/'", 2187},
        {"SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH=''", 2189},
        {"SRC_PATH='" + src() + "' SRC_FILES=('a.txt' 'b.txt') DST_PATH='/dst/' DST_FILES='x'", 2196},
        /* names that would place or delete files outside the directories */
        {"SRC_PATH='" + src() + "' SRC_FILES='../a.txt' DST_PATH='/dst/'", 2188},
        {"SRC_PATH='" + src() + "' SRC_FILES='sub/a.txt' DST_PATH='/dst/'", 2188},
        {"SRC_PATH='" + src() + "' SRC_FILES='' DST_PATH='/dst/'", 2188},
        {"SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/dst/' DST_FILES='/etc/passwd'", 2198},
        {"SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/dst/' DST_FILES='..'", 2198},
        {"SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/dst/' DST_FILES='x\\y'", 2198},
        {"SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/dst/' DST_FILES='C:x'", 2198},
        /* the file checks */
        {"SRC_PATH='" + src() + "nodir/' SRC_FILES='a.txt' DST_PATH='/dst/'", 2193},
        {"SRC_PATH='" + src() + "' SRC_FILES=('a.txt' 'missing.txt') DST_PATH='/dst/'", 2192},
        {"SRC_PATH='" + src() + "' SRC_FILES='big.bin' DST_PATH='/dst/'", 2194},
        {"SRC_PATH='" + src() + "' SRC_FILES='" + longName + "' DST_PATH='/dst/'", 2194},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(parse(c.option), 1012);
        EXPECT_EQ(lastMessage(), c.message);
    }
}

TEST_F(UserFilesTest, WithoutTheGridTheOptionIsIgnoredAndTheHostCanForbidIt) {
    gridMode(false);
    EXPECT_EQ(parse("SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/dst/'"), -1);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{3097});
    EXPECT_EQ(record(), nullptr);
    gridMode(true);
    // The grid is on again here, because the parser returns with 3097 before it acts on a host
    // refusal.
    ASSERT_EQ(xoptbst("TWVUSERFILES", -1, 0), QOV_OK);
    EXPECT_EQ(parse("SRC_PATH='" + src() + "' SRC_FILES='a.txt' DST_PATH='/dst/'"), 1012);
    EXPECT_EQ(lastMessage(), 3082);
    // Set back to 1, the value the parser assumes when the option cannot be read, so that the
    // refusal does not carry over.
    ASSERT_EQ(xoptbst("TWVUSERFILES", -1, 1), QOV_OK);
}

/* --------------------------------------------------------------- exchanges */

TEST_F(UserFilesTest, WithNothingToSendTheCopyIsTheCountAndOneAcknowledgement) {
    run(std::string("read i32 0\n") + kAck);
    int32_t msg = 0;
    EXPECT_EQ(TwvSendUserFilesToGrid(state.get(), &msg), 0);
    expectPlayed(transcript());
}

TEST_F(UserFilesTest, TwoFilesGoUnderTheirDestinationNamesAndAreReadUnderTheirSourceNames) {
    twoFiles(true);
    // After the bytes of "bravo!" come three acknowledgements: the file's own, the one that ends
    // the copy (3095/3096) and the one that ends the whole call (2199/3064).
    run(list("x", "y", 2) + copyHead() + "read i32 5\nread text 5 \"alpha\"\n" + kAck +
        "read i32 6\nread text 6 \"bravo!\"\n" + kAck + kAck + kAck);
    int32_t msg = 0;
    EXPECT_EQ(TwvSendUserFilesToGrid(state.get(), &msg), 0);
    expectPlayed(transcript());
    // The option said SHARED, but the nodes answered type 1, so the shared bit stays clear.
    // Removal goes by this answer and not by the option.
    EXPECT_EQ(record()->gridAnswer, TWV_UF_DIR_EXISTED);
    EXPECT_EQ(msg, 0);
}

TEST_F(UserFilesTest, FailurePointsSendEveryFileEmptyOrFailTheFirstFile) {
    struct Case {
        int32_t point;
        std::string files;      /* what the General reads of the files */
        int32_t result;
    };
    // Point 1609 sends length 0 for both files and counts as success. The other two send -1 for
    // the first file and stop, so "b.txt" is never announced. Every status in the scripts is good;
    // the failure comes from the client's own result.
    const Case cases[] = {
        {1609, std::string("read i32 0\n") + kAck + "read i32 0\n" + kAck, 0},
        /* the first file fails: its journals and status, the failure's pair, then the end */
        {1608, std::string("read i32 -1\n") + kAck + kAck, static_cast<int32_t>(TWV_S_FAILED)},
        {1607, std::string("read i32 -1\n") + kAck + kAck, static_cast<int32_t>(TWV_S_FAILED)},
    };
    twoFiles(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        state->forcedCodePath = c.point;
        run(list("a.txt", "b.txt", 2) + copyHead() + c.files + kAck + kAck);
        EXPECT_EQ(TwvSendUserFilesToGrid(state.get(), nullptr), c.result);
        expectPlayed(transcript());
    }
}

TEST_F(UserFilesTest, RemovalTellsTheNodesToKeepADirectoryThatWasThereBefore) {
    twoFiles(true);
    // Set by hand in place of a copy: the shared bit gives mode 2 in the list, the other bit the 1
    // sent after it.
    record()->gridAnswer = TWV_UF_DIR_EXISTED | TWV_UF_SHARED_FS;
    // Apart from CLEAN, only PRICE and STRESS runs send a list for removal.
    state->taskKind = TWV_TASK_PRICE;
    run(list("x", "y", 2) + kAck + "read i32 1\n" + kAck);
    EXPECT_EQ(TwvRemoveUserFilesFromGrid(state.get(), nullptr), 0);
    expectPlayed(transcript());
}

TEST_F(UserFilesTest, RecordsReadBackOrPersistedAreNotSentAgainButCleanRemovesThem) {
    twoFiles(true);
    // With count 0 the list's own acknowledgements drop out, but removal still sends the directory
    // flag, here 0, and reads both remaining pairs.
    const std::string none = std::string("read i32 0\n") + kAck + "read i32 0\n" + kAck;
    struct Case {
        const char* name;
        int32_t kind;
        int32_t bits;
        bool removal;
        std::string script;
    };
    // CLEAN ignores the state bits and sends the list. Its mode is 1 although the option said
    // SHARED, because no copy has filled gridAnswer.
    const Case cases[] = {
        {"copy of a read-back record", TWV_TASK_PRICE, TWV_UF_READ_BACK, false, std::string("read i32 0\n") + kAck},
        {"removal after persisted results", TWV_TASK_PRICE, TWV_UF_PERSISTED, true, none},
        {"removal on a query run", TWV_TASK_QUERY, 0, true, none},
        {"clean of a read-back record", TWV_TASK_CLEAN, TWV_UF_READ_BACK, true,
         list("x", "y", 1) + kAck + "read i32 0\n" + kAck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->taskKind = c.kind;
        record()->stateBits = c.bits;
        run(c.script);
        const int32_t rc = c.removal ? TwvRemoveUserFilesFromGrid(state.get(), nullptr)
                                     : TwvSendUserFilesToGrid(state.get(), nullptr);
        EXPECT_EQ(rc, 0);
        expectPlayed(transcript());
    }
}

TEST_F(UserFilesTest, ARefusedListOrMissingJournalsGiveTheirMessageNumber) {
    twoFiles(false);
    int32_t msg = 0;
    // The 31 skipped bytes are the rest of the list: four int32 (two name lengths, the directory
    // length, the mode) make 16, and "a.txt", "b.txt" and "/dst/" make 15. The status 8807 is not
    // the expected 8806, so no file is sent, yet the client still reads the list's second pair and
    // the closing one.
    run("read i32 2\nskip 31\njournal begin\njournal end\nwrite i32 8807\n" + std::string(kAck) + kAck);
    EXPECT_EQ(TwvSendUserFilesToGrid(state.get(), &msg), static_cast<int32_t>(TWV_S_FAILED));
    // The good statuses that follow leave the number alone, so the caller gets that of the
    // refusal.
    EXPECT_EQ(msg, 3066);
    expectPlayed(transcript());
    /* the sync point after persisted results */
    run("write i32 8802\nwrite i32 0\nwrite i32 8807\n");
    // The numbers 3091 and 3092 are the caller's choice for missing journals and for a refused
    // status. Getting 3092 shows that the journal block was read and the status refused.
    EXPECT_EQ(TwvPersistResultsSyncPoint(state.get(), 3091, 3092, &msg), static_cast<int32_t>(TWV_S_FAILED));
    EXPECT_EQ(msg, 3092);
    expectPlayed(transcript());
}

}  // namespace
