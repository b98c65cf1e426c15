/*
** An empty PRICE run end to end: the scripted client drives the General
** of ostrel, loaded by name, in one-process mode; the transcript must
** equal its golden file, both mains must end with 0 and the protocol
** trace of the two nodes must pair. Every read of the client is bounded.
*/
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gridhost.h"
#include "grid/cube/cbfread_test.h"
#include "grid/cube/qovrcbfimage.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/node/emptyprice.h"
#include "grid/node/scripted_store.h"
#include "grid/node/runharness.h"
#include "qov/hdfs.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

using ostrelt::extConfig;
using ostrelt::readFile;
using ostrelt::SoloRun;

/* A private directory for the nodes' protocol traces. */
struct TraceDir {
    std::string path;
    TraceDir() {
        char tmpl[] = "/tmp/ostrel-trace-XXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TraceDir() {
        for (int r = 0; r < 8; ++r) unlink((path + "/trace_" + std::to_string(r) + ".txt").c_str());
        rmdir(path.c_str());
    }
};

TEST(EmptyPrice, OneProcessRunMatchesItsTranscriptAndEveryTransferPairs) {
    qovt::Kernel k(extConfig());
    TraceDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.OSTREL_PROTOCOL_TRACE", dir.path.c_str()), QOV_OK);
    SoloRun run(k);
    ASSERT_NE(run.ch, nullptr);
    ASSERT_EQ(run.start(), QOV_OK);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::runEmptyPrice(client, 1, false);
    int32_t general = -1, captain = -1;
    run.finish(&general, &captain);
    EXPECT_EQ(client.transcript(), readFile(OSTREL_TEST_DATA "/emptyprice_solo.txt"));
    EXPECT_EQ(general, 0);
    EXPECT_EQ(captain, 0);
    EXPECT_EQ(ostrelt::checkTracePairs(dir.path, 2), "");
}

}  // namespace

namespace {

/* One faulty run: its transcript and the two mains' results, every wait bounded. */
struct FaultRun {
    std::string transcript;
    int32_t general = -1;
    int32_t captain = -1;
    bool complete = false;   /* the whole script ran */
};

FaultRun faultyRun(const QOVChar* pool, int64_t n, int32_t badInt, int64_t readMs) {
    qovt::Kernel k(extConfig());
    if (pool != nullptr) qovh_pool_fail_named(k.h, pool, n);
    SoloRun run(k);
    FaultRun out;
    if (run.ch == nullptr || run.start() != QOV_OK) return out;
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, readMs);
    ostrelt::ScriptedClient client(run.ch);
    if (badInt >= 0) client.corruptInt(badInt, -1);
    ostrelt::runEmptyPrice(client, 1, false);
    out.complete = client.ok();
    run.finish(&out.general, &out.captain);
    out.transcript = client.transcript();
    return out;
}

/* A failure that reached the client at a closing came with a message of the failing node. */
bool failureExplained(const std::string& t) {
    const size_t word = t.find("word 8807");
    if (word == std::string::npos) return true;
    /* the message comes before the word, or in the step's journal that follows it */
    const size_t journal = t.find("journal ", word);
    const std::string upTo = t.substr(0, journal == std::string::npos ? word : journal);
    /* out of memory, or the class-variable levels that could not be set up for the want of it */
    return upTo.find("emory") != std::string::npos || upTo.find("Unable to initialize Cross Classification") != std::string::npos;
}

TEST(EmptyPriceFaults, EveryAllocationFailureOfEitherNodeEndsBothInBoundedTime) {
    for (const QOVChar* pool : {L"GeneralPool", L"CaptainPool"}) {
        int64_t n = 1;
        int32_t closings = 0;
        for (; n < 400; ++n) {
            const FaultRun r = faultyRun(pool, n, -1, 5000);
            const std::string what = std::string(pool == std::wstring(L"GeneralPool") ? "General" : "Captain") +
                                     " allocation " + std::to_string(n);
            if (r.complete && r.general == 0 && r.captain == 0) break;   /* fewer allocations than n */
            EXPECT_TRUE(r.general == 1 || r.captain == 1) << what << ": a failure reported as success\n" << r.transcript;
            EXPECT_TRUE(r.general >= 0 && r.general <= 1 && r.captain >= 0 && r.captain <= 1) << what;
            EXPECT_TRUE(failureExplained(r.transcript)) << what << "\n" << r.transcript;
            closings += r.transcript.find("word 8807") != std::string::npos;
        }
        EXPECT_LT(n, 400);
        EXPECT_GT(n, 5) << "the run allocates on this node";
        EXPECT_GT(closings, 0) << "some failures reach the client at a closing";
    }
}

TEST(EmptyPriceFaults, ANegativeValueAtEveryClientWriteEndsBothNodesInBoundedTime) {
    qovt::Kernel k(extConfig());
    int32_t ints = 0;
    {
        SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runEmptyPrice(client, 1, false);
        ints = client.intsWritten();
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
    }
    ASSERT_GT(ints, 50);
    for (int32_t i = 0; i < ints; ++i) {
        const FaultRun r = faultyRun(nullptr, 0, i, 300);
        EXPECT_TRUE(r.general >= 0 && r.general <= 1 && r.captain >= 0 && r.captain <= 1) << "int " << i;
        EXPECT_FALSE(r.general == 0 && !r.complete) << "int " << i << ": the General ended well, the client did not\n"
                                                    << r.transcript;
    }
}

}  // namespace

namespace {

/* A short exchange with a one-process grid; the results once the client has closed. */
struct ShortRun {
    qovt::Kernel k{extConfig()};
    SoloRun run{k};
    int32_t general = -1, captain = -1;
    ostrelt::ScriptedClient client{run.ch};
    bool started = run.ch != nullptr && run.start() == QOV_OK;
    void end() { run.finish(&general, &captain); }
};

TEST(EmptyPriceHandshake, VersionsAndFirstWordsGetTheirAnswers) {
    struct Case {
        const char* what;
        int32_t first;
        int32_t version;
        std::vector<int32_t> answer;   /* words after the client's */
        bool journal;                  /* the General's lines follow */
        const char* message;           /* in the journal frame */
    };
    const Case cases[] = {
        {"version 723",
         8811,
         723,
         {8812, 724},
         true,
         "on the root node (version 5.1 (PR:724)) does not match the server (version 5.0 (PR:723))."},
        {"version 386", 8811, 386, {8812, 724}, false, nullptr},
        {"no hello", 8810, 724, {8807}, false, nullptr},
    };
    for (const Case& c : cases) {
        ShortRun r;
        ASSERT_TRUE(r.started) << c.what;
        r.client.writeInt(c.first);
        if (c.first == OSTREL_W_HELLO) r.client.writeInt(c.version);
        for (int32_t w : c.answer) r.client.expectWord(w);
        if (c.journal) r.client.expectJournal();
        EXPECT_TRUE(r.client.ok()) << c.what << "\n" << r.client.transcript();
        r.end();
        EXPECT_EQ(r.general, 1) << c.what;
        EXPECT_EQ(r.captain, 1) << c.what;
        if (c.message != nullptr) {
            EXPECT_NE(r.client.transcript().find(c.message), std::string::npos) << c.what << r.client.transcript();
        }
    }
}

TEST(EmptyPriceVariants, RunsWithoutAChainLongLocalesAndRefusedOptions) {
    struct Case {
        const char* what;
        ostrelt::EmptyPriceVariant v;
        bool completes;     /* the whole script runs and both mains end with 0 */
    };
    ostrelt::EmptyPriceVariant noChain, longLocale, longName, badMap, outVars;
    outVars.outVarFlags = {0x8000001, 0x1};
    noChain.runType = 3;
    longLocale.localeChars = 70;
    longName.analysisName = std::string(36, 'A');
    badMap.mapEntries = 2;
    const Case cases[] = {
        {"run type 3 goes to the end after the common start", noChain, true},
        {"a locale text of 70 characters is read and its excess dropped", longLocale, true},
        {"an analysis name of 36 characters is refused", longName, false},
        {"an active-Captain map of another size is refused", badMap, false},
        {"output variables travel to the Captains in step 19", outVars, true},
    };
    for (const Case& c : cases) {
        ShortRun r;
        ASSERT_TRUE(r.started) << c.what;
        r.client.note(c.what);
        ostrelt::runEmptyPrice(r.client, 1, false, c.v);
        r.end();
        EXPECT_EQ(r.client.ok(), c.completes) << c.what << "\n" << r.client.transcript();
        EXPECT_EQ(r.general, c.completes ? 0 : 1) << c.what;
        EXPECT_EQ(r.captain, c.completes ? 0 : 1) << c.what;
        if (!c.completes) {
            const std::string& t = r.client.transcript();
            EXPECT_NE(t.find("word 8807"), std::string::npos) << c.what << t;
            EXPECT_LT(t.find("  | ERROR: "), t.find("word 8807")) << c.what << ": the refusal is told first\n" << t;
        }
    }
}

}  // namespace

namespace {

/* A CLEAN run of a cube kept in the store removes its tables under both names, the states table with the first. */
TEST(CleanRun, RemovesTheTablesOfAStoredCubeUnderBothNames) {
    char tmpl[] = "/tmp/ostrel-cleanhdfs-XXXXXX";
    const std::string root = std::string(mkdtemp(tmpl)) + "/store";
    QovHdfsStore* s = nullptr;
    ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
    const std::vector<std::string> tables = {"/c/bond_0000000001.yxurdat", "/c/bond_0000000002.yxurdat",
                                             "/c/bond_0000000001st", "/c/other_0000000001.yxurdat"};
    for (const std::string& t : tables) {
        QovHdfsPieceSpec spec{t.c_str(), 8, 1, 8, 62, 0, nullptr, 0, 0};
        QovHdfsPiece* p = nullptr;
        ASSERT_EQ(s->ops->pieceOpen(s, &spec, "nodea", &p), QOV_OK);
        ASSERT_EQ(s->ops->pieceAppend(p, "01234567", 8), QOV_OK);
        std::string name;
        int32_t y = 0;
        int64_t z = 0;
        ASSERT_EQ(s->ops->pieceFinish(p, &name, &y, &z), QOV_OK);
        ASSERT_EQ(s->ops->join(s, t.c_str(), {name}), QOV_OK);
    }
    ostrelt::EmptyPriceVariant v;
    v.runType = OSTREL_TASK_CLEAN;
    v.storedCubes = {{"/c/bond_0000000001", "/c/bond_0000000002", "/c/bond_0000000001st"}};
    {
        qovt::Kernel k(extConfig());
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
        SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runEmptyPrice(client, 1, false, v);
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_EQ(g, 0);
        EXPECT_EQ(c, 0);
    }
    std::vector<QovHdfsBlock> blocks;
    for (size_t t = 0; t < 3; ++t) EXPECT_EQ(s->ops->listBlocks(s, tables[t].c_str(), &blocks), QOVH_HDFS_S_MISSING) << tables[t];
    EXPECT_EQ(s->ops->listBlocks(s, tables[3].c_str(), &blocks), QOV_OK) << "another cube's table stays";
    qovhHdfsLocalClose(s);
    std::system(("rm -rf '" + root.substr(0, root.size() - 6) + "'").c_str());
}

TEST(CleanRun, RemovesOnlyTheNodesOwnRegularFilesAndNeverThroughALink) {
    char tmpl[] = "/tmp/ostrel-clean-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    auto touch = [](const std::string& p) {
        std::ofstream(p) << "x";
        return p;
    };
    const std::string price = touch(dir + "/cube_C000000_0000000042_price");
    const std::string bench = touch(dir + "/cube_G000001_0000000042_bench");
    const std::string schema = touch(dir + "/cube_C000000_0000000042_rates_schema");
    const std::string other = touch(dir + "/notes.txt");
    const std::string target = touch(dir + "/target_C000000_0000000042_pos");
    const std::string link = dir + "/link_C000000_0000000042_pos";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ostrelt::EmptyPriceVariant v;
    v.runType = OSTREL_TASK_CLEAN;
    v.captainFiles = {price, other, link};
    v.generalFiles = {"", "", bench};
    v.extraFiles = {schema};
    {
        qovt::Kernel k(extConfig());
        SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runEmptyPrice(client, 1, false, v);
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_EQ(g, 0);
        EXPECT_EQ(c, 0);
        EXPECT_NE(client.transcript().find("not a cube file of the grid"), std::string::npos) << client.transcript();
    }
    EXPECT_NE(access(price.c_str(), F_OK), 0) << "a Captain's work file is removed";
    EXPECT_NE(access(bench.c_str(), F_OK), 0) << "the General's work file is removed";
    EXPECT_NE(access(schema.c_str(), F_OK), 0) << "a schema file of the count loop is removed";
    EXPECT_EQ(access(other.c_str(), F_OK), 0) << "a name of another form stays";
    struct stat sb {};
    EXPECT_EQ(lstat(link.c_str(), &sb), 0) << "a link stays";
    EXPECT_EQ(access(target.c_str(), F_OK), 0) << "and so does its target";
    for (const std::string& p : {other, link, target, price, bench, schema}) unlink(p.c_str());
    rmdir(dir.c_str());
}

}  // namespace

namespace {

TEST(OtherRunTypes, AnEmptyQueryRunGoesThroughItsChain) {
    qovt::Kernel k(extConfig());
    TraceDir dir;
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.OSTREL_PROTOCOL_TRACE", dir.path.c_str()), QOV_OK);
    SoloRun run(k);
    ASSERT_EQ(run.start(), QOV_OK);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::EmptyPriceVariant v;
    v.runType = OSTREL_TASK_QUERY;
    ostrelt::runEmptyPrice(client, 1, false, v);
    int32_t g = -1, c = -1;
    run.finish(&g, &c);
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(ostrelt::checkTracePairs(dir.path, 2), "");
}

/*
** Step 34 through the real nodes: a QUERY and a PRICE run that need the
** query-stage program build it (the store has no post-valuation methods,
** so the program has none) and pass the step with 8806; a QUERY run whose
** options ask for post-valuation methods the project does not have ends
** every node at the step's sync point with 8807.
*/
TEST(OtherRunTypes, StepThirtyFourBuildsTheQueryStageProgramOrStopsEveryNodeAtItsSyncPoint) {
    struct Case {
        const char* name;
        int32_t runType;
        int32_t postPricing;
        uint32_t runFlags;
        bool fails;
    } cases[] = {
        {"QUERY with post-pricing variables", OSTREL_TASK_QUERY, 1, 0, false},
        {"PRICE with post-pricing variables", OSTREL_TASK_PRICE, 1, 0, false},
        {"QUERY asking for absent post-valuation methods", OSTREL_TASK_QUERY, 0, OSTREL_RUN_POSTVARS, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        qovt::Kernel kernel(extConfig());
        TraceDir dir;
        ASSERT_EQ(qovh_set_text(kernel.h, "OSENV.OSTREL_PROTOCOL_TRACE", dir.path.c_str()), QOV_OK);
        SoloRun run(kernel);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::EmptyPriceVariant v;
        v.runType = k.runType;
        v.postPricing = k.postPricing;
        v.extraRunFlags = k.runFlags;
        v.queryStageFails = k.fails;
        ostrelt::runEmptyPrice(client, 1, false, v);
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_NE(client.transcript().find("step 34"), std::string::npos);
        EXPECT_EQ(g, k.fails ? 1 : 0);
        EXPECT_EQ(c, k.fails ? 1 : 0);
        if (!k.fails) {
            EXPECT_EQ(ostrelt::checkTracePairs(dir.path, 2), "");
        }
    }
}

/* A private directory for a run's work files; what is left in it is listed and removed at the end. */
struct CubeDir {
    std::string path;
    CubeDir() {
        char tmpl[] = "/tmp/ostrel-cube-XXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    ~CubeDir() {
        for (const std::string& e : entries()) unlink((path + "/" + e).c_str());
        rmdir(path.c_str());
    }
};

/*
** The client's side of a DISTRIBUTE run up to its step 5: the empty steps
** before it, with input methods the reference data and the parameter
** matrices (without them the client sends neither), the position
** descriptions, no group-by (or, with groupBy, INSTTYPE with the positions
** kept flag) and no output variables; with input methods the market-data
** descriptions and the two sync points of the input program follow.
*/
void distributeToStepFive(ostrelt::ScriptedClient& c, const std::string& image, bool inputs,
                          const std::string& workPath = "", bool groupBy = false, int32_t baseCell = 0) {
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_DISTRIBUTE;
    o.baseCell = baseCell;
    o.marketRowWidth = 2;
    o.threadsPerNode = 2;
    o.runFlags = OSTREL_RUN_GENERIC | (groupBy ? OSTREL_RUN_DISTRIBUTE_POS : 0u);
    o.seed = -1;
    o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
    o.nameEncoding = QOV_ENC_UTF8;
    o.filesPrefixLength = static_cast<int32_t>(workPath.size());
    memcpy(o.filesPrefix, workPath.data(), std::min(workPath.size(), sizeof o.filesPrefix));
    ostrelt::EmptyPriceVariant v;
    v.runType = OSTREL_TASK_DISTRIBUTE;
    if (!ostrelt::runOpening(c, 1, false, o, v)) return;
    c.writeInt(0);                                   /* 10 scenario cash-flow objects */
    c.note("step 7");
    c.writeText(image);
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 8 user files */
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (inputs) {
        c.writeInt(0);                               /* 36 reference data and 41 parameter matrices */
        c.writeInt(0);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
    }
    c.note("step 5");
    /* with base cells the type is the class variable that keys them */
    const int32_t type[5] = {8, 0, 0, baseCell != 0 ? 0x20000000 : 0, 0}, notional[5] = {8, 8, 0, 0, 0};
    c.writeInt(2);
    c.writeNameInfo("INSTTYPE", 0, type);
    c.writeNameInfo("NOTIONAL", 1, notional);
    if (groupBy) {
        c.writeInt(8);                               /* the group-by variable */
        c.writeChars("INSTTYPE", 8);
    } else {
        c.writeInt(0);                               /* no group-by variable */
    }
    c.writeInt(0);
    c.writeInt(0);                                   /* no output variables */
    if (!inputs) return;
    const int32_t rate[5] = {8, 0, 0, 0, 0}, spot[5] = {8, 8, 0, 0, 0};
    c.writeInt(2);                                   /* market-data descriptions */
    c.writeNameInfo("RATE", 1, rate);
    c.writeNameInfo("SPOT", 1, spot);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
}

/*
** The client's side of a DISTRIBUTE run from step 12 on: the opening sync,
** the rows (by default three; a journal point after the first), the
** journals, no scenario cash-flow data, the file records of both nodes
** (no FX spots), with a class variable its number of levels, and the end.
*/
std::vector<ostrelt::NodeFiles> distributeKeep(ostrelt::ScriptedClient& client,
                                               const std::vector<const char*>& types = {"BOND", "SWAP", "CAP"},
                                               int32_t classLevels = -1) {
    client.note("step 12");
    client.expectWord(OSTREL_W_OK);                  /* the opening sync */
    client.writeInt(0);                              /* rows read raw: a map of its end word */
    client.writeInt(0);
    client.writeInt(0);                              /* no second section map */
    client.writeInt(16);                             /* the largest row */
    for (int32_t r = 0; r < static_cast<int32_t>(types.size()); ++r) {
        client.writeInt(16);
        client.writeChars(types[r], 8);
        client.writeDouble(100.0 * (r + 1));
        if (r == 0) {
            client.writeInt(-1);                     /* a journal point */
            client.expectJournal();
        }
    }
    client.writeInt(0);
    client.writeInt(0);
    client.expectJournal();
    client.note("step 11");
    client.writeInt(0);                              /* no scenario cash-flow objects */
    client.writeInt(0);
    client.note("step 13");
    std::vector<ostrelt::NodeFiles> files = ostrelt::readFileRecords(client, 1, false);
    if (classLevels >= 0) {
        EXPECT_EQ(client.expectInt("class levels"), classLevels);
    }
    client.expectJournal();
    return files;
}

/* The rows of the Captain's POSITIONS slice in the records: each row's type and notional, with its row number. */
void expectKeptRows(const std::vector<ostrelt::NodeFiles>& files, double scale) {
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].levelKeys, 3);
    for (int32_t kind = 0; kind < 9; ++kind)
        EXPECT_EQ(!files[0].names[static_cast<size_t>(kind)].empty(), kind == 0 || kind == 5) << "kind " << kind;
    const cbftest::PositionsSlice slice = cbftest::positionsOf(readFile(files[0].names[5]), 2);   /* two pricing threads */
    ASSERT_TRUE(slice.ok);
    ASSERT_EQ(slice.R, 3) << "every row kept";
    ASSERT_EQ(slice.Z, 24) << "in buffers of 24 bytes";
    const char* types[] = {"BOND    ", "SWAP    ", "CAP     "};
    for (int32_t r = 0; r < 3; ++r) {
        const char* row = slice.rows.data() + 24 * r;
        EXPECT_EQ(std::string(row, 8), types[r]);
        double notional = 0;
        int32_t number = 0;
        memcpy(&notional, row + 8, 8);
        memcpy(&number, row + 16, 4);
        EXPECT_EQ(notional, scale * 100.0 * (r + 1));
        EXPECT_EQ(number, r + 1);
    }
}

/* An environment whose project has the input method SCALE (NOTIONAL doubled). */
std::string scaleImage(qovt::Kernel& k) {
    const std::vector<uint8_t> bytes = qovt::storeImage(
        k.h, ostrelt::environmentStore(k.h, {ostrelt::instType("INSTID", "")}, {}, {}, {}, {},
                                       {{"SCALE", {"method SCALE kind=input;", "  NOTIONAL = NOTIONAL * 2;", "endmethod;"}}},
                                       {"SCALE"}));
    return std::string(bytes.begin(), bytes.end());
}

/*
** DISTRIBUTE through the real General and Captain, without and with input
** methods. Without them the descriptions of step 5 pass without a sync
** point and steps 36, 41, 20 and 29 are passed by; with them the input
** program is built between two good sync points, step 20 is passed by (no
** user market states), step 29 takes no base perturbations and no
** scenarios are added. A group-by variable with the positions kept flag
** deals the rows by it, without an owner word. Each way the portfolio is
** kept: the Captain's POSITIONS slice holds every row with its row number,
** as the client sent it or as the input program left it.
*/
TEST(OtherRunTypes, ADistributeRunKeepsItsPortfolioAsTheInputMethodsLeaveItToTheEndOfItsChain) {
    const struct {
        const char* what;
        bool inputs, groupBy;
    } cases[] = {{"without input methods", false, false}, {"with input methods", true, false}, {"by a group-by variable", false, true}};
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        const bool inputs = x.inputs;
        qovt::Kernel k(extConfig());
        CubeDir dir;
        SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
        ostrelt::ScriptedClient client(run.ch);
        distributeToStepFive(client, inputs ? scaleImage(k) : ostrelt::emptyRunImage(), inputs, dir.path + "/", x.groupBy);
        if (inputs) {
            client.note("step 29");
            client.writeInt(0);                      /* no base portfolio perturbations */
            client.writeInt(0);                      /* no scenarios to add */
        }
        const std::vector<ostrelt::NodeFiles> files = distributeKeep(client);
        EXPECT_TRUE(client.ok()) << client.transcript();
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        EXPECT_EQ(g, 0) << client.transcript();
        EXPECT_EQ(c, 0) << client.transcript();
        expectKeptRows(files, inputs ? 2.0 : 1.0);
    }
}

/*
** Base cells with a kept portfolio: the Captain's LEVELS slice, read back
** through the cube loader, holds one cell per distinct type in the order
** the rows first brought it, then every row's key in row order, and the
** class variable's values after them (so the blocks behind the two key
** tables are found where their counts say).
*/
TEST(OtherRunTypes, BaseCellsOfAKeptPortfolioGoToItsLevelsSliceBeforeTheRowsKeys) {
    qovt::Kernel k(extConfig());
    CubeDir dir;
    SoloRun run(k);
    ASSERT_EQ(run.start(), QOV_OK);
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
    ostrelt::ScriptedClient client(run.ch);
    distributeToStepFive(client, ostrelt::emptyRunImage(), false, dir.path + "/", false, 1);
    const std::vector<const char*> types = {"SWAP", "BOND", "SWAP", "CAP", "BOND"};
    const std::vector<ostrelt::NodeFiles> files = distributeKeep(client, types, 3);
    EXPECT_TRUE(client.ok()) << client.transcript();
    int32_t g = -1, c = -1;
    run.finish(&g, &c);
    EXPECT_EQ(g, 0) << client.transcript();
    EXPECT_EQ(c, 0) << client.transcript();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_FALSE(files[0].names[0].empty()) << "the levmap file";
    const std::string bytes = readFile(files[0].names[0]);
    CubeFileContext* cube = nullptr;
    ASSERT_EQ(qovrcbfInitCubeFiles(k.h, nullptr, 0, 2, 1, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &cube), QOV_OK);
    const CbfImage image{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    const int32_t widths[1] = {8};
    EXPECT_EQ(qovrcbfInitSlice(cube, CBF_SLICE_LEVELS, 1, &image), QOV_OK);
    EXPECT_EQ(qovrcbfLoadLevKeyDBlk(cube, 1), QOV_OK);
    EXPECT_EQ(qovrcbfLoadCCRezuDBlk(cube, 1, widths), QOV_OK);
    QovStatus st = 1;
    const CbfLevelKeysRec* keys = qovrcbfGetLevelKeys(cube, 0, &st);
    std::vector<int32_t> cells, rows;
    std::vector<std::string> values;
    if (keys != nullptr) {
        cells.resize(static_cast<size_t>(keys->R1 > 0 ? keys->R1 : 0));
        rows.resize(static_cast<size_t>(keys->R2 > 0 ? keys->R2 : 0));
        if (!cells.empty()) memcpy(cells.data(), keys->first, 4 * cells.size());
        if (!rows.empty()) memcpy(rows.data(), keys->second, 4 * rows.size());
    }
    int32_t n = 0, width = 0;
    const uint8_t* v = nullptr;
    if (qovrcbfGetCcRezuByVari(cube, 0, &n, &v, &width) == QOV_OK && v != nullptr && width == 8)
        for (int32_t i = 0; i < n; ++i) values.emplace_back(reinterpret_cast<const char*>(v) + 8 * i, 8);
    qovrdbReleaseCubeFiles(&cube);
    ASSERT_EQ(st, QOV_OK);
    ASSERT_EQ(cells.size(), 3u) << "one cell per type";
    ASSERT_EQ(rows.size(), types.size()) << "one key per row";
    /* the cells are the distinct row keys in arrival order */
    std::vector<int32_t> distinct;
    for (int32_t key : rows)
        if (std::find(distinct.begin(), distinct.end(), key) == distinct.end()) distinct.push_back(key);
    EXPECT_EQ(cells, distinct);
    EXPECT_EQ(rows[0], rows[2]);
    EXPECT_EQ(rows[1], rows[4]);
    /* each row's key names its own type among the stored values */
    ASSERT_EQ(values.size(), 3u);
    for (size_t r = 0; r < rows.size(); ++r) {
        const int32_t level = rows[r];
        ASSERT_TRUE(level >= 0 && level < 3) << "row " << r << " level " << level;
        std::string want(types[r]);
        want.resize(8, ' ');
        EXPECT_EQ(values[static_cast<size_t>(level)], want) << "row " << r;
    }
    EXPECT_EQ(files[0].levelKeys, static_cast<int32_t>(types.size()));
}

/*
** The client's side of the add-scenarios step: two scenarios over the two
** market variables, the first of two states by horizon number, its own
** baseline, the second of one state dated (horizon -1) on another's
** baseline; the General answers 8806 after the count and after the state
** counts.
*/
void addTwoScenarios(ostrelt::ScriptedClient& c) {
    c.note("add scenarios");
    c.writeInt(2);
    c.expectWord(OSTREL_W_OK);
    c.writeInt(2);                                   /* state counts */
    c.writeInt(1);
    c.writeInt(3);                                   /* the session's added states */
    c.expectWord(OSTREL_W_OK);
    const struct {
        std::vector<int32_t> horizons;
        int32_t baseHorizon, ownBaseline;
        std::vector<double> states;
        const char* name;
    } scenarios[] = {{{0, 1}, 1, -1, {0.01, 23800, 0.02, 23900}, "UP"}, {{-1}, 0, 0, {0.03, 23850}, "DATED"}};
    for (const auto& x : scenarios) {
        c.writeInt(static_cast<int32_t>(x.horizons.size()));
        for (const int32_t h : x.horizons) c.writeInt(h);
        for (int32_t w = 0; w < 12; ++w) c.writeInt(w == 0 ? 1 : 0);   /* the portable interval */
        c.writeInt(x.baseHorizon);
        c.writeInt(x.ownBaseline);
        for (const double v : x.states) c.writeDouble(v);
        char text[32] = {};
        memcpy(text, x.name, strlen(x.name));
        c.writeChars(text, 32);
        memset(text, 0, sizeof text);
        for (int32_t t = 1; t < 7; ++t) c.writeChars(text, 32);
        c.writeChars("\1\0", 2);                     /* the first market variable changed */
    }
}

/*
** Scenarios added to a kept portfolio with input methods: the General
** reads the two descriptions whole and relays them, the Captain receives
** every item, and the run keeps its transformed rows to the end of its
** chain with 0 on both nodes. A description read short or long would put
** every later step out of step.
*/
TEST(OtherRunTypes, ScenariosAddedToAKeptPortfolioAreReceivedWholeAndTheRunEndsWith0) {
    qovt::Kernel k(extConfig());
    CubeDir dir;
    SoloRun run(k);
    ASSERT_EQ(run.start(), QOV_OK);
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
    ostrelt::ScriptedClient client(run.ch);
    distributeToStepFive(client, scaleImage(k), true, dir.path + "/");
    client.note("step 29");
    client.writeInt(0);                              /* no base portfolio perturbations */
    addTwoScenarios(client);
    const std::vector<ostrelt::NodeFiles> files = distributeKeep(client);
    EXPECT_TRUE(client.ok()) << client.transcript();
    int32_t g = -1, c = -1;
    run.finish(&g, &c);
    EXPECT_EQ(g, 0) << client.transcript();
    EXPECT_EQ(c, 0) << client.transcript();
    expectKeptRows(files, 2.0);
}

/*
** Step 5 of LOAD_VALUES through the real General and Captain: the General
** sends no instrument types, the Captain maps the two VALUE columns and
** builds the postload program between the two sync points, its
** output-variable processor with the cash-flow state, so both sync points
** are good. Step 12 then takes the value rows (no position rows are sent):
** the pass's two sync points are good and both nodes end the run with 0;
** a value row longer than its buffer is read and dropped, and fails the
** step at its closing on both nodes.
*/
TEST(OtherRunTypes, LoadValuesRunsThroughItsValueRowsToTheEndOfItsChain) {
    for (const bool tooLong : {false, true}) {
        SCOPED_TRACE(tooLong ? "a row longer than the buffer" : "rows that fit");
        qovt::Kernel k(extConfig());
        SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
        ostrelt::ScriptedClient c(run.ch);
        OSTREL_OPTIONS o{};
        o.runType = OSTREL_TASK_LOAD_VALUES;
        o.marketRowWidth = 2;
        o.threadsPerNode = 2;
        o.runFlags = OSTREL_RUN_GENERIC;
        o.seed = -1;
        o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
        o.nameEncoding = QOV_ENC_UTF8;
        ostrelt::EmptyPriceVariant v;
        v.runType = OSTREL_TASK_LOAD_VALUES;
        ASSERT_TRUE(ostrelt::runOpening(c, 1, false, o, v));
        c.note("step 7");
        c.writeText(ostrelt::emptyRunImage());
        c.writeInt(0);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.writeInt(0);                                   /* 1 horizons */
        c.writeInt(2);                                   /* 19 output variables */
        const int32_t value[5] = {8, 0, 0, 0x8000001, 0}, delta[5] = {8, 8, 0, 0x8000000, 0};
        c.writeNameInfo("_VALUE_", 1, value);
        c.writeNameInfo("DELTA", 1, delta);
        c.writeInt(0);                                   /*    no names */
        c.writeInt(0);                                   /*    no records */
        c.writeInt(0);                                   /*    computed roll-up units */
        c.writeInt(0);                                   /* 41 parameter-matrix tables */
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.note("step 5");
        const int32_t id[5] = {8, 0, 0, 0, 0};
        c.writeInt(1);
        c.writeNameInfo("INSTID", 0, id);
        c.writeInt(0);                                   /* no group-by variable */
        c.writeInt(0);
        const int32_t vid[5] = {8, 0, 0, 0, -1}, vv[5] = {8, 8, 0, 0, 0}, vd[5] = {8, 16, 0, 0, 0};
        c.writeInt(3);                                   /* the VALUE descriptions */
        c.writeNameInfo("INSTID", 0, vid);
        c.writeNameInfo("VALUE", 1, vv);
        c.writeNameInfo("DELTA", 1, vd);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.note("step 30");
        c.writeInt(0);                                   /* no schemas */
        c.writeInt(-2);                                  /*    no foreign keys needed */
        c.note("step 12");
        c.expectWord(OSTREL_W_OK);                       /* the pass's opening sync */
        c.writeInt(0);                                   /* position rows read raw: a map of its end word */
        c.writeInt(0);
        c.writeInt(0);                                   /* the value rows' leading part read raw */
        c.writeInt(0);                                   /* no position row */
        c.writeInt(40);                                  /* B: INSTID, then base case and one state of two values */
        c.writeInt(8);                                   /* K */
        const char* ids[] = {"A", "B", "C"};
        for (int32_t r = 0; r < 3; ++r) {
            const bool drop = tooLong && r == 1;
            c.writeInt(drop ? 48 : 40);
            c.writeChars(ids[r], 8);
            for (int32_t x = 0; x < (drop ? 5 : 4); ++x) c.writeDouble(10.0 * (r + 1) + x);
        }
        c.writeInt(0);
        c.expectWord(tooLong ? OSTREL_W_FAILED : OSTREL_W_OK);   /* the pass's closing sync */
        c.expectJournal();
        EXPECT_TRUE(c.ok()) << c.transcript();
        int32_t g = -1, cap = -1;
        run.finish(&g, &cap);
        EXPECT_EQ(g, tooLong ? 1 : 0);
        EXPECT_EQ(cap, tooLong ? 1 : 0);
        EXPECT_EQ(c.transcript().find("failed to initialize output variable processing"), std::string::npos)
            << c.transcript();
        EXPECT_EQ(c.transcript().find("The value row of 48 bytes") != std::string::npos, tooLong) << c.transcript();
    }
}

TEST(OtherRunTypes, ARebalanceRunWithoutStoredCubesFailsItsStepOnBothNodesWithTheReason) {
    qovt::Kernel k(extConfig());
    SoloRun run(k);
    ASSERT_EQ(run.start(), QOV_OK);
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::EmptyPriceVariant v;
    v.runType = OSTREL_TASK_REBALANCE;
    ostrelt::runEmptyPrice(client, 1, false, v);
    EXPECT_TRUE(client.ok()) << client.transcript();
    int32_t g = -1, c = -1;
    run.finish(&g, &c);
    EXPECT_EQ(g, 1);
    EXPECT_EQ(c, 1);
    const std::string& t = client.transcript();
    EXPECT_NE(t.find("cubes written anew -1"), std::string::npos) << t;
    EXPECT_NE(t.find("Error initializing HDFS cube rebalance on root node."), std::string::npos) << t;
}

}  // namespace

namespace {

TEST(UtilityLocation, StepZeroChecksItWhenAskedAndFailsOnEveryNodeWithoutIt) {
    char tmpl[] = "/tmp/ostrel-util-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    for (const bool present : {true, false}) {
        qovt::Kernel k(extConfig());
        const std::string where = present ? dir : dir + "/missing";
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", where.c_str()), QOV_OK);
        SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::EmptyPriceVariant v;
        v.modeFlags = OSTREL_MODE_PROBE_DETAIL;
        ostrelt::runEmptyPrice(client, 1, false, v);
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        EXPECT_EQ(client.ok(), present) << client.transcript();
        EXPECT_EQ(g, present ? 0 : 1);
        if (!present) {
            EXPECT_NE(client.transcript().find("utility file location could not be found"), std::string::npos)
                << client.transcript();
            EXPECT_NE(client.transcript().find("word 8807"), std::string::npos);
        }
    }
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "the check leaves no file behind";
}

TEST(WorkPath, StepZeroFailsEveryNodeWhenTheCaptainCannotWriteThere) {
    if (geteuid() == 0) {
        /* root writes anywhere: the case runs again under a spare uid */
        EXPECT_EQ(qovt::runTestsUnprivileged("WorkPath.StepZeroFailsEveryNodeWhenTheCaptainCannotWriteThere"), 0);
        return;
    }
    char tmpl[] = "/tmp/ostrel-workpath-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string locked = dir + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    struct Case {
        std::string path;
        bool usable;
        const char* reason; /* the line that says why, when the path is not usable */
    };
    /* a missing folder is made, with its parents; one that cannot be made is named with the system's reason */
    const Case cases[] = {
        {dir + "/", true, ""},
        {locked + "/", false, ""},
        {dir + "/missing/files/", true, ""},
        {locked + "/missing/", false, "The folder '<System-specific pathname>' cannot be made: Permission denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        qovt::Kernel k(extConfig());
        SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::EmptyPriceVariant v;
        v.filesPrefix = c.path;
        ostrelt::runEmptyPrice(client, 1, false, v);
        int32_t g = -1, cap = -1;
        run.finish(&g, &cap);
        EXPECT_EQ(client.ok(), c.usable) << client.transcript();
        EXPECT_EQ(g, c.usable ? 0 : 1);
        if (!c.usable) {
            EXPECT_NE(client.transcript().find("The user-specified grid path '<System-specific pathname>' is not available."),
                      std::string::npos)
                << client.transcript();
            EXPECT_NE(client.transcript().find("word 8807"), std::string::npos);
            EXPECT_NE(client.transcript().find(c.reason), std::string::npos) << client.transcript();
        }
    }
    struct stat made {};
    ASSERT_EQ(stat((dir + "/missing/files").c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(made.st_mode & 07777, 0777u & ~mask);
    std::filesystem::remove_all(dir + "/missing");
    EXPECT_EQ(rmdir(locked.c_str()), 0);
    /* the run's own work files stay, the probe's file does not */
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            EXPECT_NE(name.rfind("twv_checkIO", 0), 0u) << name;
            unlink((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

}  // namespace

namespace {

/* Step 12 of a one-process PRICE run with the stream of v (row abortRow's pricing fails); the two mains' results. */
void runPositions(const ostrelt::EmptyPriceVariant& given, bool* clientOk, int32_t* g, int32_t* c, std::string* traceCheck,
                  bool* namedRefusal, int32_t abortRow = 0) {
    qovt::Kernel k(extConfig());
    TraceDir dir;
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.OSTREL_PROTOCOL_TRACE", dir.path.c_str()), QOV_OK);
    const ostrelt::EmptyPriceVariant v = ostrelt::abortingVariant(given, k.h, abortRow);
    SoloRun run(k);
    ASSERT_EQ(run.start(), QOV_OK);
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::runEmptyPrice(client, 1, false, v);
    *clientOk = client.ok();
    if (!*clientOk) ADD_FAILURE() << client.transcript();
    run.finish(g, c);
    *traceCheck = ostrelt::checkTracePairs(dir.path, 2);
    const std::string told = client.transcript();
    *namedRefusal = told.find("prevented position pricing to continue on worker 0") != std::string::npos ||
                    told.find("does not fit the row buffer") != std::string::npos;
}

TEST(PositionStream, JournalPointsInBothSectionsAreAcknowledgedByStateAndByPosition) {
    for (uint32_t mode : {0u, OSTREL_MODE_BY_POSITIONS}) {
        ostrelt::EmptyPriceVariant v;
        v.modeFlags = mode;
        v.positionWords = {-1, -1, 0, -1, 0};
        bool ok = false, named = false;
        int32_t g = -1, c = -1;
        std::string pairs;
        runPositions(v, &ok, &g, &c, &pairs, &named);
        EXPECT_TRUE(ok) << mode;
        EXPECT_EQ(g, 0) << mode;
        EXPECT_EQ(c, 0) << mode;
        EXPECT_EQ(pairs, "") << mode;
    }
}

TEST(PositionStream, RowsArePricedAsTheyComeAndAFailedOrUnfitRowFailsTheStepOnBothNodes) {
    struct Case {
        uint32_t mode;
        int32_t largest;
        std::vector<int32_t> words;
        int32_t failRow;   /* the pricing of this row fails on the Captain: its method aborts */
        bool fails;
    } cases[] = {
        {0, 24, {16, -1, 16, 0, 24, 0}, 0, false},                      /* priced by state */
        {OSTREL_MODE_BY_POSITIONS, 24, {16, 16, 0, -1, 24, 0}, 0, false}, /* by position */
        {0, 24, {16, 16, 16, -1, 0, 24, 0}, 2, true},                   /* a pricing failure mid-stream */
        {OSTREL_MODE_BY_POSITIONS, 24, {16, 16, 0, 24, 16, 0}, 3, true},
        {0, 16, {24, 16, 0, 0}, 0, true},                               /* a row longer than announced */
        {OSTREL_MODE_BY_POSITIONS, 24, {12, 0, 0}, 0, true},            /* a row not a multiple of 8 */
    };
    for (const Case& k : cases) {
        ostrelt::EmptyPriceVariant v;
        v.modeFlags = k.mode;
        v.largestRow = k.largest;
        v.positionWords = k.words;
        v.positionsFail = k.fails;
        bool ok = false, named = false;
        int32_t g = -1, c = -1;
        std::string pairs;
        runPositions(v, &ok, &g, &c, &pairs, &named, k.failRow);
        const std::string what = "mode " + std::to_string(k.mode) + " fail row " + std::to_string(k.failRow);
        EXPECT_TRUE(ok) << what << ": the client reads 8806, or 8807 after the stream";
        EXPECT_EQ(g, k.fails ? 1 : 0) << what;
        EXPECT_EQ(c, k.fails ? 1 : 0) << what;
        EXPECT_EQ(pairs, "") << what << ": every transfer of the rows that kept moving pairs";
        EXPECT_EQ(named, k.fails) << what << ": the client gets the failing node's message with the step's journals";
    }
}

/* A thousand rows: 600 of 16 bytes, a journal point, the section end, 400 of 24 bytes. */
std::vector<int32_t> thousandRows() {
    std::vector<int32_t> w(600, 16);
    w.push_back(-1);
    w.push_back(0);
    w.insert(w.end(), 400, 24);
    w.push_back(0);
    return w;
}

TEST(PositionStream, AThousandPositionsGoByPositionInBlocksOrByAGroupByVariableAndDownTheChain) {
    struct Case {
        uint32_t mode;
        int32_t S;
        const char* groupBy;
    } cases[] = {
        {OSTREL_MODE_BY_POSITIONS, 0, ""},
        {OSTREL_MODE_BY_POSITIONS, 3, ""},
        {OSTREL_MODE_BY_POSITIONS, 0, "INSTID"},
        {0, 3, ""},
    };
    for (const Case& x : cases) {
        ostrelt::EmptyPriceVariant v;
        v.modeFlags = x.mode;
        v.largestRow = 24;
        v.positionGroup = x.S;
        v.announced = 1000;
        v.groupBy = x.groupBy;
        v.positionWords = thousandRows();
        bool ok = false, named = false;
        int32_t g = -1, c = -1;
        std::string pairs;
        runPositions(v, &ok, &g, &c, &pairs, &named);
        const std::string what = "mode " + std::to_string(x.mode) + " S " + std::to_string(x.S) + " " + x.groupBy;
        EXPECT_TRUE(ok) << what;
        EXPECT_EQ(g, 0) << what;
        EXPECT_EQ(c, 0) << what;
        EXPECT_EQ(pairs, "") << what;
    }
}

}  // namespace
namespace {


/* A one-process run of v that writes its cube (row failRow of the type whose pricing fails); the step-13 records and the two mains' results. */
std::vector<ostrelt::NodeFiles> runWithFiles(const ostrelt::EmptyPriceVariant& given, int32_t failRow, std::string* told,
                                             int32_t* g, int32_t* c) {
    qovt::Kernel k(extConfig());
    const ostrelt::EmptyPriceVariant v = ostrelt::abortingVariant(given, k.h, failRow);
    SoloRun run(k);
    std::vector<ostrelt::NodeFiles> files;
    if (run.ch == nullptr || run.start() != QOV_OK) return files;
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 5000);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::runEmptyPrice(client, 1, false, v, &files);
    if (!client.ok()) ADD_FAILURE() << client.transcript();
    run.finish(g, c);
    *told = client.transcript();
    return files;
}

TEST(PositionStream, WithAWorkPathTheKeptRowsReachThePosFileAndTheClientGetsEveryFileRecord) {
    /* two sections with their type maps and a journal point: three rows of 24 bytes, then one of 16 */
    const ostrelt::CsvRows fixture = ostrelt::readCsvRows("positions_two_sections.csv");
    ASSERT_TRUE(fixture.ok()) << fixture.error;
    std::vector<std::vector<uint8_t>> sent = fixture.rows(0);
    for (const std::vector<uint8_t>& r : fixture.rows(1)) sent.push_back(r);
    ASSERT_EQ(sent.size(), 4u);
    for (uint32_t mode : {0u, OSTREL_MODE_BY_POSITIONS}) {
        CubeDir dir;
        ostrelt::EmptyPriceVariant v;
        v.modeFlags = mode;
        v.positionsCsv = "positions_two_sections.csv";
        v.filesPrefix = dir.path + "/";
        v.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
        std::string told;
        int32_t g = -1, c = -1;
        const std::vector<ostrelt::NodeFiles> files = runWithFiles(v, 0, &told, &g, &c);
        EXPECT_EQ(g, 0) << mode;
        EXPECT_EQ(c, 0) << mode;
        ASSERT_EQ(files.size(), 2u) << "the Captain's record, then the General's\n" << told;
        const ostrelt::NodeFiles& cap = files[0];
        EXPECT_EQ(cap.levelKeys, 4);
        for (int32_t k = 0; k < 9; ++k) {
            const bool open = k == 0 || k == 1 || k == 4 || k == 5 || k == 8;   /* levmap, price, mktsts, pos, params */
            const std::string& name = cap.names[static_cast<size_t>(k)];
            EXPECT_EQ(!name.empty(), open) << "kind " << k;
            EXPECT_EQ(cap.errors[static_cast<size_t>(k)], 0) << "kind " << k;
            EXPECT_TRUE(files[1].names[static_cast<size_t>(k)].empty()) << "the General writes no file here";
            if (!open) continue;
            EXPECT_EQ(name.rfind(v.filesPrefix + "_C000000_", 0), 0u) << name;
            struct stat sb{};
            ASSERT_EQ(stat(name.c_str(), &sb), 0) << name;
            EXPECT_EQ(static_cast<uint64_t>(sb.st_size), cap.sizes[static_cast<size_t>(k)]) << name;
            EXPECT_EQ(sb.st_mode & 0777, 0600u) << name;
        }
        /* the POSITIONS rows: the client's bytes, zeros, then row number and section in the last 8 bytes */
        const cbftest::PositionsSlice slice = cbftest::positionsOf(readFile(cap.names[5]), 1);
        ASSERT_TRUE(slice.ok);
        EXPECT_EQ(slice.R, 4) << "every row kept once";
        EXPECT_EQ(slice.Z, 32) << "in buffers of 32 bytes";
        EXPECT_EQ(slice.counts, std::vector<int32_t>{4});
        const std::string& pos = slice.rows;
        const int32_t lengths[4] = {24, 24, 24, 16}, sections[4] = {0, 0, 0, 1};
        for (int32_t r = 0; r < 4; ++r) {
            const char* row = pos.data() + 32 * r;
            ASSERT_EQ(static_cast<int32_t>(sent[static_cast<size_t>(r)].size()), lengths[r]);
            EXPECT_EQ(std::string(row, static_cast<size_t>(lengths[r])),
                      std::string(sent[static_cast<size_t>(r)].begin(), sent[static_cast<size_t>(r)].end()))
                << "row " << r + 1 << ": the fixture's bytes";
            for (int32_t b = lengths[r]; b < 24; ++b) EXPECT_EQ(row[b], 0) << "row " << r + 1;
            int32_t number = 0;
            memcpy(&number, row + 24, 4);
            EXPECT_EQ(number, r + 1);
            EXPECT_EQ(row[28], sections[r]) << "row " << r + 1;
        }
        EXPECT_EQ(cap.sizes[0], 16u) << "no class variables: the two row counts, no level-key rows, an empty CC_REZU";
        EXPECT_EQ(readFile(cap.names[0]), std::string("\4\0\0\0\4\0\0\0\0\0\0\0\0\0\0\0", 16))
            << "4 keys priced, 4 rows kept, then the CC_REZU length 0";
        EXPECT_EQ(cap.sizes[8], 0u) << "the run parameters of a method other than 10 are empty";
    }
}

TEST(PositionStream, ARepeatedRunWritesTheSameSliceFiles) {
    for (uint32_t mode : {0u, OSTREL_MODE_BY_POSITIONS}) {
        std::vector<std::string> first;
        for (int32_t run = 0; run < 2; ++run) {
            CubeDir dir;
            ostrelt::EmptyPriceVariant v;
            v.modeFlags = mode;
            v.largestRow = 24;
            v.positionWords = {16, 24, -1, 16, 0, 16, 0};
            v.filesPrefix = dir.path + "/";
            v.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
            std::string told;
            int32_t g = -1, c = -1;
            const std::vector<ostrelt::NodeFiles> files = runWithFiles(v, 0, &told, &g, &c);
            ASSERT_EQ(files.size(), 2u) << told;
            std::vector<std::string> slices;
            for (const std::string& name : files[0].names) slices.push_back(name.empty() ? "" : readFile(name));
            if (run == 0) {
                first = slices;
                continue;
            }
            for (size_t k = 0; k < slices.size(); ++k)
                EXPECT_EQ(slices[k], first[k]) << "mode " << mode << " work file kind " << k;
        }
    }
}

TEST(PositionStream, AFailedPassWithAWorkPathLeavesNoWorkFile) {
    for (uint32_t mode : {0u, OSTREL_MODE_BY_POSITIONS}) {
        CubeDir dir;
        ostrelt::EmptyPriceVariant v;
        v.modeFlags = mode;
        v.largestRow = 24;
        v.positionWords = {16, 16, 16, 0, 0};
        v.filesPrefix = dir.path + "/";
        v.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
        v.positionsFail = true;
        std::string told;
        int32_t g = -1, c = -1;
        runWithFiles(v, 2, &told, &g, &c);
        EXPECT_EQ(g, 1);
        EXPECT_EQ(c, 1);
        EXPECT_NE(told.find("prevented position pricing"), std::string::npos) << told;
        EXPECT_TRUE(dir.entries().empty()) << dir.entries().front();
    }
}

}  // namespace
