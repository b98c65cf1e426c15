/*
** User files on the nodes, driven through an empty PRICE run in one
** process: the scripted client ships a list to a destination under a
** private folder, reads every phase's status word, and looks at the
** folder after step 8 and after step 9.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "grid/node/emptyprice.h"
#include "grid/node/runharness.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using ostrelt::ScriptedClient;

// The leading control byte keeps the marker apart from every real content in the cases, since step
// 8 compares contents as plain strings to find it.
const std::string kUnreadable = "\x01unreadable"; /* the client sends -1 for this file */

/* The client's side of steps 8 and 9, keeping one word a phase in its summary. */
struct UserFileClient {
    // Runs parallel to contents: the count sent comes from names, while the file loop walks
    // contents, so both must have the same length.
    std::vector<std::string> names;
    std::vector<std::string> contents; /* per name; kUnreadable: -1 */
    std::string dest;
    int32_t mode = 1; /* the list's mode in step 8 */
    int32_t bufferSize = 8;
    int32_t keep = 0;                             /* step 9's keep flag */
    std::string copy, removal;                    /* the summaries */
    std::map<std::string, std::string> afterCopy; /* the destination's files after step 8 */
    // Written by step 8 from the answer to the control phase and read by step 9, so the two steps
    // must run on the same object.
    int32_t agreedMode = 0;

    // Takes one journal and then one status word, in that order, and adds the phase to the
    // summary. A phase gets a "!" when the channel has failed as well as when the word is not
    // OSTREL_W_OK, so "list! names" means the first word was bad and the second good.
    static bool sync(ScriptedClient& c, std::string* seen, const char* phase) {
        c.expectJournal();
        const int32_t w = c.expectInt("word");
        const bool ok = c.ok() && w == OSTREL_W_OK;
        *seen += std::string(*seen == "" ? "" : " ") + phase + (ok ? "" : "!");
        return ok;
    }

    // An empty list is just the count 0: no destination, mode or status word follows, and the
    // result is true. Otherwise two words come back, and both have to be read to keep the channel
    // in step.
    bool list(ScriptedClient& c, std::string* seen, int32_t listMode) const {
        c.writeInt(static_cast<int32_t>(names.size()));
        if (names.empty()) return true;
        for (const std::string& n : names) c.writeText(n);
        c.writeText(dest);
        c.writeInt(listMode);
        const bool first = sync(c, seen, "list");
        // The sync call stands before "first" on purpose. The other way round, a refused list
        // would skip it and leave the names word unread, to be taken for the next phase.
        return sync(c, seen, "names") && first;
    }

    /* Phases 1 to 11 after a list that went. */
    void phases(ScriptedClient& c) {
        // The two numbers after the control word are read only when that word is good.
        if (!sync(c, &copy, "control")) return;
        agreedMode = c.expectInt("mode");
        const int32_t existed = c.expectInt("existed");
        copy += " mode " + std::to_string(agreedMode) + " existed " + std::to_string(existed);
        // The first bad word ends the exchange, and the caller then reads the end word. With no
        // control file this gives "agreed! end!", with nothing in between.
        for (const char* p : {"agreed", "folder", "probe", "stale", "open"})
            if (!sync(c, &copy, p)) return;
        c.writeInt(bufferSize);
        if (!sync(c, &copy, "buffer")) return;
        for (const std::string& text : contents) {
            // The -1 takes the place of the length and no bytes follow it. An empty file sends 0
            // and is an ordinary file.
            if (text == kUnreadable) {
                c.writeInt(-1);
            } else {
                c.writeInt(static_cast<int32_t>(text.size()));
                c.writeBytes(text.data(), static_cast<int64_t>(text.size()));
            }
            // A failed file costs one extra word, cleanup, and the files after it are not sent.
            // The verify word is still read, which is why break is used here and not return.
            if (!sync(c, &copy, "file")) {
                sync(c, &copy, "cleanup");
                break;
            }
        }
        sync(c, &copy, "verify");
    }

    // The end word is read on every path, even after a refused list. The search for "!" runs after
    // sync has added the end phase, so one bad phase anywhere makes the step fail even if the end
    // word itself is good.
    bool step8(ScriptedClient& c) {
        if (list(c, &copy, mode) && !names.empty()) phases(c);
        const bool ok = sync(c, &copy, "end") && copy.find('!') == std::string::npos;
        // The folder has to be read here, before the step returns, because step 9 deletes the
        // files.
        if (fs::is_directory(dest))
            for (const auto& e : fs::directory_iterator(dest)) {
                std::ifstream in(e.path(), std::ios::binary);
                afterCopy[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        return ok;
    }

    void step9(ScriptedClient& c) {
        // Sends back the mode agreed in step 8, not the one asked for: a request of 0 that was
        // settled as 2 by a '.shared' file goes out as 2, and any other outcome as 1. After a
        // refused list the remove word is still read, but the keep flag is not sent.
        if (!list(c, &removal, agreedMode == 2 ? 2 : 1)) {
            sync(c, &removal, "remove");
            return;
        }
        if (!sync(c, &removal, "remove")) return;
        c.writeInt(keep);
        sync(c, &removal, "folder");
    }
};

/* A private folder with the destination two levels below it: root/a/b/dest/. */
struct Root {
    fs::path path;
    // Only a and b are made. The destination itself is left out, so that each case decides whether
    // it exists before the run.
    Root() {
        char tmpl[] = "/tmp/ostrel-uf-XXXXXX";
        path = mkdtemp(tmpl) != nullptr ? fs::path(tmpl) : fs::path();
        fs::create_directories(path / "a" / "b");
    }
    // The form with an error code is used because an exception must not leave a destructor.
    ~Root() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string dest() const { return (path / "a" / "b" / "dest").string() + "/"; }
};

/* One run: the client's steps 8 and 9 in an empty PRICE run; the mains' results. */
void runWith(UserFileClient& u, int32_t* general, int32_t* captain, std::string* transcript) {
    qovt::Kernel k(ostrelt::extConfig());
    ostrelt::SoloRun run(k);
    ASSERT_NE(run.ch, nullptr);
    ASSERT_EQ(run.start(), QOV_OK);
    ScriptedClient client(run.ch);
    ostrelt::EmptyPriceVariant v;
    // Both callbacks hold u by reference, so it must outlive the run. Sharing one object is also
    // what carries the agreed mode and the summaries from step 8 to step 9.
    v.userFiles = [&u](ScriptedClient& c) { return u.step8(c); };
    v.removeUserFiles = [&u](ScriptedClient& c) { u.step9(c); };
    ostrelt::runEmptyPrice(client, 1, false, v);
    run.finish(general, captain);
    *transcript = client.transcript();
}

// The rows are filled by position, so a new field must be added at the same place in each of them.
// The text fields use "" for none and never null, because the test looks at their first character.
struct CopyCase {
    const char* what;
    std::vector<std::string> names, contents;
    int32_t mode;
    const char* control; /* a control file made under the root first ("" none) */
    bool folderBefore;   /* the destination folder exists before the run */
    int32_t bufferSize;
    int32_t keep;
    const char* copy;    /* step 8's summary */
    const char* removal; /* step 9's ("" when the run ends at step 8) */
    bool folderAfter;    /* the destination folder is still there after the run */
    const char* journal; /* a text the journals carry ("" none) */
};

TEST(UserFiles, EachListGoesThroughItsPhasesAndLeavesTheDestinationAsTheRunSays) {
    // With a buffer of 8, the first row's files cover the edges of the piece loop: "12345678" is
    // exactly 8 bytes, "123456789AB" is 8 and 3, and the empty file has none.
    const CopyCase cases[] = {
        {"replicated by the list: a file of exactly one piece, one with a remainder, an empty one",
         {"one", "two", "empty"},
         {"12345678", "123456789AB", ""},
         1,
         "",
         false,
         8,
         0,
         "list names control mode 1 existed 0 agreed folder probe stale open buffer file file file verify end",
         "list names remove folder",
         false,
         ""},
        {"a '.replicated' control file in the grandparent only",
         {"one"},
         {"x"},
         0,
         "a/.replicated",
         false,
         8,
         0,
         "list names control mode 1 existed 0 agreed folder probe stale open buffer file verify end",
         "list names remove folder",
         false,
         ""},
        {"no control file anywhere",
         {"one"},
         {"x"},
         0,
         "",
         false,
         8,
         0,
         "list names control mode 0 existed 0 agreed! end!",
         "",
         false,
         "neither a '.replicated' nor a '.shared'"},
        {"a folder that existed before stays although the client does not keep it",
         {"one"},
         {"x"},
         1,
         "",
         true,
         8,
         0,
         "list names control mode 1 existed 1 agreed folder probe stale open buffer file verify end",
         "list names remove folder",
         true,
         ""},
        {"the client keeps the folder it learned existed",
         {"one"},
         {"x"},
         1,
         "",
         true,
         8,
         1,
         "list names control mode 1 existed 1 agreed folder probe stale open buffer file verify end",
         "list names remove folder",
         true,
         ""},
        {"a name with a parent step", {"../x"}, {"x"}, 1, "", false, 8, 0, "list! names end!", "", false, "is refused"},
        {"a name with a folder", {"a/b"}, {"x"}, 1, "", false, 8, 0, "list! names end!", "", false, "is refused"},
        {"a name with a control byte",
         {"a\tb"},
         {"x"},
         1,
         "",
         false,
         8,
         0,
         "list! names end!",
         "",
         false,
         "is refused"},
        {"a path longer than 512 bytes",
         {std::string(600, 'n')},
         {"x"},
         1,
         "",
         false,
         8,
         0,
         "list! names end!",
         "",
         false,
         "longer than 512 bytes"},
        {"a transfer buffer of 0 bytes",
         {"one"},
         {"x"},
         1,
         "",
         false,
         0,
         0,
         "list names control mode 1 existed 0 agreed folder probe stale open buffer! end!",
         "",
         false,
         ""},
        {"a file the client cannot read: what was written is deleted",
         {"one", "two"},
         {"abc", kUnreadable},
         1,
         "",
         false,
         8,
         0,
         "list names control mode 1 existed 0 agreed folder probe stale open buffer file file! cleanup verify end!",
         "",
         false,
         ""},
    };
    for (const CopyCase& k : cases) {
        SCOPED_TRACE(k.what);
        // A new root for each case, so that files or control files of one case cannot be seen by
        // the next.
        Root root;
        ASSERT_FALSE(root.path.empty());
        // The temporary stream closes at the end of the statement, so the empty control file is on
        // disk before the run starts.
        if (k.control[0] != '\0') std::ofstream(root.path / k.control) << "";
        if (k.folderBefore) fs::create_directories(root.dest());
        UserFileClient u;
        u.names = k.names;
        u.contents = k.contents;
        u.dest = root.dest();
        u.mode = k.mode;
        u.bufferSize = k.bufferSize;
        u.keep = k.keep;
        // The -1 tells a run that never delivered its results from one that ended with 0.
        int32_t general = -1, captain = -1;
        std::string transcript;
        runWith(u, &general, &captain, &transcript);
        EXPECT_EQ(u.copy, k.copy) << transcript;
        EXPECT_EQ(u.removal, k.removal);
        if (k.journal[0] != '\0') {
            EXPECT_NE(transcript.find(k.journal), std::string::npos) << transcript;
        }
        // A row with a step 9 summary is one whose copy succeeds. In the other rows the mains'
        // results are not checked.
        const bool copied = k.removal[0] != '\0';
        if (copied) {
            // The size has to be checked first: the index operator below creates an empty entry
            // for a missing name, which would pass as the file "empty" with its content "".
            ASSERT_EQ(u.afterCopy.size(), k.names.size());
            for (size_t i = 0; i < k.names.size(); ++i) EXPECT_EQ(u.afterCopy[k.names[i]], k.contents[i]);
            EXPECT_EQ(general, 0);
            EXPECT_EQ(captain, 0);
        } else {
            EXPECT_TRUE(u.afterCopy.empty());
        }
        EXPECT_EQ(fs::exists(root.dest()), k.folderAfter);
        // A folder that stays must have lost the copied files.
        if (fs::exists(root.dest())) {
            EXPECT_TRUE(fs::is_empty(root.dest()));
        }
        /* nothing lands beside the destination, whatever the names */
        EXPECT_FALSE(fs::exists(root.path / "a" / "b" / "x"));
        EXPECT_FALSE(fs::exists(root.path / "a" / "b" / "b"));
    }
}

TEST(UserFiles, ASharedDestinationIsWrittenOnceAndSeenBeforeTheStepEnds) {
    Root root;
    ASSERT_FALSE(root.path.empty());
    // The control file lies in b, the destination's direct parent, whereas the '.replicated' case
    // puts its file one level higher.
    std::ofstream(root.path / "a" / "b" / ".shared") << "";
    UserFileClient u;
    u.names = {"rates.txt", "curve.txt"};
    // With the 8096-byte buffer the second file needs three pieces: 8096, 8096 and 3808 bytes.
    u.contents = {"0.05\n", std::string(20000, 'c')};
    u.dest = root.dest();
    u.mode = 0;
    u.bufferSize = 8096;
    int32_t general = -1, captain = -1;
    std::string transcript;
    runWith(u, &general, &captain, &transcript);
    EXPECT_EQ(u.copy, "list names control mode 2 existed 0 agreed folder probe stale open buffer file file verify end")
        << transcript;
    EXPECT_EQ(u.removal, "list names remove folder");
    EXPECT_EQ(u.afterCopy["rates.txt"], "0.05\n");
    // Compared as a truth value so that a mismatch prints the size and not 20000 characters.
    EXPECT_TRUE(u.afterCopy["curve.txt"] == u.contents[1]) << u.afterCopy["curve.txt"].size() << " bytes";
    EXPECT_FALSE(fs::exists(root.dest()));
    EXPECT_EQ(general, 0);
    EXPECT_EQ(captain, 0);
}

}  // namespace
