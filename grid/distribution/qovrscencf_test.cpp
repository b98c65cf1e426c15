/*
** Scenario cash-flow objects on a grid of threads (two Captains): the
** descriptions and the data step from a scripted client, the blocks each
** Captain files per key (golden bytes of both utility files, the counting
** sort by state), the blocks that travel with a position from the General
** to the first Captain and on down the chain, and the refusals every node
** leaves together.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

/* The General's client: the bytes it reads, and every write the General makes. */
struct Client {
    // Guards in, at and out, which clientRead and clientWrite touch from the grid's threads. The
    // scripting helpers below take no lock, so a script has to be complete before the run starts.
    std::mutex m;
    std::string in;
    size_t at = 0;
    std::vector<std::string> out;
    // Numbers go into the script as their raw bytes in the host's own order, with no tag and no
    // padding between them. A script is therefore right only if its sequence of widths is the one
    // the General reads. One word too many or too few shifts everything after it.
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { in.append(reinterpret_cast<const char*>(&v), 8); }
    void text(const std::string& s) { in += s; }
    void ints(std::initializer_list<int32_t> v) { for (int32_t x : v) i32(x); }
    void dbls(std::initializer_list<double> v) { for (double x : v) f64(x); }
    /* the status words the General wrote */
    std::vector<int32_t> words() {
        // Picks the status words out of the recorded writes by size and value: a write counts when
        // it is exactly 4 bytes long and holds OSTREL_W_OK or OSTREL_W_FAILED. Journal text and
        // other traffic to the client drops out, and the order of the writes is kept.
        std::vector<int32_t> w;
        for (const std::string& s : out)
            if (s.size() == 4) {
                int32_t v;
                memcpy(&v, s.data(), 4);
                if (v == OSTREL_W_OK || v == OSTREL_W_FAILED) w.push_back(v);
            }
        return w;
    }
};
// The grid's read and write hooks receive no test object, so they find the client through this
// pointer. fresh() sets it before a run and TearDown clears it, because it points into the
// fixture.
Client* gClient = nullptr;

// Serves the next n bytes of the script. A read that would pass the end takes nothing and returns
// QOVG_S_MISMATCH, so a script that is too short shows up as a failed status and not as a wait for
// more input.
QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t n) {
    std::lock_guard<std::mutex> l(gClient->m);
    // Each write stays a separate entry. Were they joined into one string, words() could no longer
    // tell a status word from four bytes inside a longer message.
    gClient->out.emplace_back(static_cast<const char*>(buf), static_cast<size_t>(n));
    return QOV_OK;
}

// One rank's state together with both roles. fresh() points cap.node and gen.node at this ns, so a
// Node must not move once it is wired. The fixture holds Nodes by unique_ptr for that reason: the
// vector may grow, the Nodes stay where they are.
struct Node {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
};

/* An object's description as the client sends it. */
struct Desc {
    std::string name;
    int32_t kind = SCENCF_KIND_CASHFLOW, keyKind = SCENCF_KEYS_CPTY, capacity = -1, keyWidth = 4;
    // dpo is sent only when withStates is 0. Otherwise describe() writes the state information
    // below in its place. It is the number of doubles in one observation of the rows: with 4, the
    // row 3, -1, 100, 1.5 is state 3, value type -1 and the two values 100 and 1.5.
    int32_t stateIndex = 1, scenario = 0, withStates = 0, dpo = 4;
    /* with state information */
    int32_t states = 0;
    std::vector<std::string> types;
    int32_t horizonKind = 0;
    std::vector<int32_t> horizons;
};

/* One key of the data step: its text and its rows (whole observations). */
struct Key {
    std::string text;
    // Sent with its length in doubles, not in observations: three observations of four doubles go
    // out as 12. The values of one observation stand next to each other.
    std::vector<double> rows;
};

struct ScenCfGrid : ::testing::Test {
    // Declared first and so destroyed last. The node pools and the extension come from this
    // kernel, and TearDown gives them back while it still exists.
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    Client client;
    std::vector<std::unique_ptr<Node>> nodes;
    QovIoeExt* ioe = nullptr;
    fs::path dir;
    // Captains have the ranks 0 and 1. The General has rank kCaptains, which is 2, and this
    // constant also serves as its index in nodes and in the statuses that run() returns.
    static constexpr int32_t kCaptains = 2;
    const uint32_t maps[3][2] = {{0x03000000u, 0}, {0x05000000u, 0}, {0x06000000u, 0}};

    void SetUp() override {
        // The process-wide handle is replaced for the length of the test. TearDown puts the
        // previous one back, as the fixture's kernel does not outlive the test.
        Exported_QOVHandle = k.h;
        ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        // The process id in the name keeps test processes that run side by side out of each
        // other's files, since fresh() deletes this directory with all its contents.
        dir = fs::temp_directory_path() / ("scencf-" + std::to_string(getpid()));
        fresh();
    }
    /* A new grid, new nodes, an empty client and an empty work directory. */
    void fresh() {
        // The old nodes go before their directory does, because their clean-up works on the
        // utility files in it. Tests that loop over cases call fresh() again for each one, so
        // anything a test set on a node, such as run type or journal, has to be set anew
        // afterwards.
        dropNodes();
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Queues, rounds, transcript and the broken mark belong to the last run. Leaving them
        // would let messages or a failure of one case leak into the next.
        grid.q.clear();
        grid.rounds.clear();
        grid.transcript.clear();
        grid.broken = false;
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        gClient = &client;
        client.in.clear();
        client.at = 0;
        client.out.clear();
        const std::string prefix = dir.string() + "/cube";
        // The upper bound is included: ranks 0 and 1 become Captains and rank 2 the General. Each
        // has a pool of its own, so dropNodes can destroy the nodes one by one.
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.isGeneral = r == kCaptains ? 1 : 0;
            n->ns.workers = cqtest::kWorkers;
            n->ns.options.runType = OSTREL_TASK_PRICE;
            // The prefix is stored without a terminator and its length travels beside it. The
            // utility files land in the prefix's directory under names of their own: for dir/cube,
            // Captain 0 writes dir/scencf_0_0_compressed.utl.
            memcpy(n->ns.options.filesPrefix, prefix.data(), prefix.size());
            n->ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
            // A dummy that only has to be non-null. clientRead and clientWrite ignore their
            // channel argument, so it is not dereferenced there.
            n->ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            n->ns.ioe = ioe;
            // Captains start without a journal. A test that counts a Captain's lines creates one,
            // and has to take it off the node again before destroying it.
            if (r == kCaptains) n->ns.taskJnl = k.h->defaultJournal;
            n->cap.node = &n->ns;
            n->gen.node = &n->ns;
            n->gen.intMap = maps[0];
            n->gen.doubleMap = maps[1];
            nodes.push_back(std::move(n));
        }
    }
    void dropNodes() {
        for (auto& n : nodes) {
            // The clean-up comes while the node's pool still exists, since it works on the node's
            // objects. It must bear being called twice: the golden-bytes test has already cleaned
            // its Captains up when TearDown arrives here.
            CleanupScenCf(&n->ns);
            n->ns.base.pool->destroy(n->ns.base.pool);
        }
        nodes.clear();
    }
    void TearDown() override {
        // Nodes go first, because each holds a pointer to the extension that is released next. The
        // global pointers are cleared last, when no node is left that could need them.
        dropNodes();
        if (ioe != nullptr) k.h->qovExtensionRelease(k.h, &ioe->base);
        fs::remove_all(dir);
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gClient = nullptr;
        Exported_QOVHandle = previous;
    }
    Node& node(int32_t r) { return *nodes[static_cast<size_t>(r)]; }
    // Valid after a step 10 that succeeded. After a refused one the set's count is 0 and there is
    // no object to index.
    ScenCfObject& object(int32_t r, int32_t i) { return scenCfSetOf(&node(r).ns)->objects[i]; }

    void describe(const Desc& d) {
        // The name goes out as a fixed field of 33 bytes, filled with zeros, after its length. The
        // case with a name of 49 bytes therefore writes its description by hand.
        client.i32(33);
        std::string name = d.name;
        name.resize(33, '\0');
        client.text(name);
        // The order of these seven words is the wire's order. withStates comes last because it
        // decides what follows: the state information, or the single dpo.
        client.ints({d.kind, d.keyKind, d.capacity, d.keyWidth, d.stateIndex, d.scenario, d.withStates});
        if (d.withStates != 0)
            stateInfo(d.states, d.types, d.horizonKind, d.horizons);
        else
            client.i32(d.dpo);
    }
    void stateInfo(int32_t states, const std::vector<std::string>& types, int32_t horizonKind,
                   const std::vector<int32_t>& horizons) {
        // Used in two places: inside a description with withStates set, and as the tail after an
        // object's keys. For 3 states, the type PD and the horizons 1 and 3 it writes 3, 1, 2, the
        // two letters, 1, 2, 1, 3. Scenarios are not written here, so a test that sets the
        // scenario flag appends them straight after this call.
        client.i32(states);
        client.i32(static_cast<int32_t>(types.size()));
        for (const std::string& t : types) {
            client.i32(static_cast<int32_t>(t.size()));
            client.text(t);
        }
        client.i32(horizonKind);
        // A horizon kind of 0 ends the state information. Not even a count of zero horizons
        // follows it.
        if (horizonKind != 0) {
            client.i32(static_cast<int32_t>(horizons.size()));
            for (int32_t h : horizons) client.i32(h);
        }
    }
    void keys(const std::vector<Key>& ks) {
        // A key is its length, its text, its number of doubles and the doubles. No number of keys
        // is sent: the -1 after the loop, standing where the next key length would, ends the
        // object. An empty list writes just that -1.
        for (const Key& k : ks) {
            client.i32(static_cast<int32_t>(k.text.size()));
            client.text(k.text);
            client.i32(static_cast<int32_t>(k.rows.size()));
            for (double v : k.rows) client.f64(v);
        }
        client.i32(-1);
    }

    /* Step 10, then (with data) the data step, on every node; every status, the General's last. */
    std::vector<QovStatus> run(bool data) {
        // The callbacks run on the grid's threads and share nothing but the grid and the client. A
        // node enters the data step only if its own step 10 went well. That does not leave the
        // others waiting, as a refused step 10 is a failure on every node.
        return cqtest::run(
            grid,
            [&](int32_t r) {
                QovStatus st = CpnReceiveScenCfInfo(&node(r).cap);
                if (data && st == QOV_OK) st = CpnReceiveScenCfData(&node(r).cap);
                return st;
            },
            [&] {
                QovStatus st = GeneralReceiveScenCfInfo(&node(kCaptains).gen);
                if (data && st == QOV_OK) st = GeneralReceiveSendScenCfData(&node(kCaptains).gen);
                return st;
            });
    }
};

/* The bytes of a file. */
std::string slurp(const std::string& path) {
    // A file that cannot be opened gives an empty string, the same as an empty file. Tests for
    // which the difference matters use file_size or first assert that the text is not empty.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Bytes {
    std::string b;
    void i32(int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { b.append(reinterpret_cast<const char*>(&v), 8); }
    // Fills up to the next multiple of 8, counted from the start of the file: 44 bytes get 4 more,
    // while 48 get none because the outer remainder turns 8 into 0. The blocks need it so that
    // their doubles begin on an 8-byte boundary.
    void pad8() { b.append((8 - b.size() % 8) % 8, '\0'); }
};

/* A counterparty-keyed object by state number: four states, key AAAA with states 3, 1, 3 and key BB with state 0. */
void cashFlowByState(ScenCfGrid& t, int32_t batch) {
    Desc d;
    d.name = "CPTYCF";
    t.client.i32(1);
    t.describe(d);
    // The defaults of Desc make four doubles per observation, led by the state number. The number
    // of states is not in the description here. It arrives with the tail, after all the rows.
    t.client.i32(0);                  /* m */
    t.client.ints({1, batch});
    // States arrive as 3, 1, 3, out of order and with a repeat, so that sorting has something to
    // do and the order among equal states can be seen. BB is blank-padded to the key width of 4.
    t.keys({{"AAAA", {3, -1, 100, 1.5, 1, -2, 200, 2.5, 3, -3, 300, 3.5}}, {"BB  ", {0, -1, 10, 9.0}}});
    t.stateInfo(4, {}, 0, {});
}

// Stands for the environment's object count. envScenCf returns it and gives no descriptions out,
// which is enough for the step to tell some from none.
int32_t gEnvObjects = 0;
int32_t envScenCf(void**, ScenCfDesc** out) {
    *out = nullptr;
    return gEnvObjects;
}

/* A runtime that records the objects handed to it: name and result set of each. */
std::vector<std::string> gHandedOver;
std::mutex gHandedLock;
QovStatus recordHandOver(void**, int32_t count, ScenCfDataRecord* objects, int32_t resultSet) {
    // Both Captains hand over from their own threads, hence the lock. Their order is not fixed,
    // but their entries are equal texts, so the comparison in the test does not depend on it.
    std::lock_guard<std::mutex> l(gHandedLock);
    for (int32_t i = 0; i < count; ++i) gHandedOver.push_back(std::string(objects[i].name) + "@" + std::to_string(resultSet));
    return QOV_OK;
}
// A function table with one slot filled by the test, at QRI_SETSCENCFDATA. runtimeOf returns it
// whatever instance it is asked about, so both Captains share it.
void* gRuntime[64] = {};
void** runtimeOf(void**) { return gRuntime; }

/* The lines of a journal holding part. */
size_t linesWith(QOVJournal* j, const std::wstring& part) {
    // Counts lines and not occurrences: a line that holds the part twice adds one. A line the
    // journal does not give out is passed over.
    size_t n = 0;
    for (int64_t i = 0; i < j->lineCount(j); ++i) {
        int32_t level = 0;
        const QOVChar* text = nullptr;
        int64_t len = 0;
        if (j->lineAt(j, i, &level, &text, &len) == QOV_OK && std::wstring(text, static_cast<size_t>(len)).find(part) != std::wstring::npos) ++n;
    }
    return n;
}

/*
** A run that sends no objects: in a STRESS run whose environment holds
** some while no cube of the Captain does, every Captain notes 412 (their
** methods would read nothing); not when its loaded cube recorded one, not
** in a PRICE run, nor without objects in the environment. With timing on,
** each Captain times the step either way. A loaded cube's objects go to
** the method runtime with the cube's index.
*/
TEST_F(ScenCfGrid, AStressRunWithoutObjectsIsNotedWhenTheEnvironmentHoldsSome) {
    struct Case {
        int32_t runType, envObjects;
        bool cubeHolds;         /* the Captain's loaded cube recorded an object */
        bool note;
    } cases[] = {{OSTREL_TASK_STRESS, 2, false, true}, {OSTREL_TASK_STRESS, 2, true, false},
                 {OSTREL_TASK_STRESS, 0, false, false}, {OSTREL_TASK_PRICE, 2, false, false}};
    /* each Captain its own loaded cube's object, as each is its own process on a grid */
    ScenCfObject held[kCaptains] = {};
    ScenCfSet heldSet[kCaptains] = {};
    ScenCfSet* cubeSets[kCaptains][2] = {};
    for (int32_t r = 0; r < kCaptains; ++r) {
        strcpy(held[r].name, "HELD");
        heldSet[r].count = 1;
        heldSet[r].objects = &held[r];
        // The set stands at index 1 and index 0 stays null. The hand-over must therefore skip the
        // empty cube and pass on the index as it is, which gives HELD@1 and not HELD@0.
        cubeSets[r][1] = &heldSet[r];
    }
    gRuntime[QRI_SETSCENCFDATA] = reinterpret_cast<void*>(&recordHandOver);
    std::vector<void*> loader(256, nullptr);
    loader[RSKU_GETSCENCF] = reinterpret_cast<void*>(&envScenCf);
    loader[RSKU_GETQOVRSKINSTHDL] = reinterpret_cast<void*>(&runtimeOf);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.runType) + " " + std::to_string(c.envObjects) + (c.cubeHolds ? " held" : ""));
        fresh();
        gEnvObjects = c.envObjects;
        client.i32(0);
        CubeRecord cubes[kCaptains] = {};
        QOVJournal* jnl[kCaptains] = {};
        for (int32_t r = 0; r <= kCaptains; ++r) {
            NodeState& ns = node(r).ns;
            // The run type and the timing flag are set on the General too. What follows the
            // continue below is for the Captains alone.
            ns.options.runType = c.runType;
            ns.options.runFlags |= OSTREL_RUN_TIMING;
            if (r == kCaptains) continue;
            ns.methodInstance = loader.data();
            ns.base.cubeCount = 1;
            ns.cubes = &cubes[r];
            if (c.cubeHolds) {
                ns.scenCfCubes = cubeSets[r];
                ns.scenCfCubeCount = 2;
            }
            ASSERT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"CaptainJnl", &jnl[r]), QOV_OK);
            ns.taskJnl = jnl[r];
        }
        gHandedOver.clear();
        for (QovStatus s : run(false)) EXPECT_EQ(s, QOV_OK);
        // One entry per Captain if the cubes hold the object, and none in the other cases,
        // including the one whose environment has two objects.
        EXPECT_EQ(gHandedOver, c.cubeHolds ? std::vector<std::string>(kCaptains, "HELD@1") : std::vector<std::string>{});
        for (int32_t r = 0; r < kCaptains; ++r) {
            EXPECT_EQ(linesWith(jnl[r], L"but there is no corresponding data stored in the cube"), c.note ? 1u : 0u) << r;
            EXPECT_EQ(linesWith(jnl[r], L"RSKTIMER-Captain: Receiving ScenarioCF/ValueData objects took"), 1u) << r;
            // The journals, the cube records and the loader table are local to this test, while
            // the nodes live on into fresh() or TearDown. Each pointer is taken off the node
            // before what it refers to goes away.
            node(r).ns.taskJnl = nullptr;
            node(r).ns.methodInstance = nullptr;
            node(r).ns.cubes = nullptr;
            node(r).ns.scenCfCubes = nullptr;
            node(r).ns.scenCfCubeCount = 0;
            jnl[r]->destroy(jnl[r]);
        }
    }
}

TEST_F(ScenCfGrid, EveryCaptainFilesEachKeyAsBlocksSortedByStateWithTheGoldenBytesOfBothFiles) {
    cashFlowByState(*this, 0);
    /* each node leaves its two debug records, run type and object count, in the process's debug file (in the test's own directory) */
    const char* debugDir = std::getenv("OSTREL_DEBUG_DIR");
    ASSERT_NE(debugDir, nullptr) << "every test binary names its own debug directory";
    const std::string debugFile = std::string(debugDir) + "/ostrel_debug_pid_" + std::to_string(getpid());
    // The debug file belongs to the process, and tests that ran before may have written to it. Its
    // length is noted here so that only what this run adds is searched. A file that does not exist
    // yet counts as length 0.
    const size_t debugBefore = slurp(debugFile).size();
    const std::vector<QovStatus> st = run(true);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    const std::string debug = slurp(debugFile).substr(debugBefore);
    auto records = [&](const std::string& r) {
        size_t n = 0;
        for (size_t at = debug.find(r); at != std::string::npos; at = debug.find(r, at + r.size())) ++n;
        return n;
    };
    // Three of each are expected, from two Captains and the General. The texts include both lines
    // of a record, so a run type is not mistaken for an object count.
    const size_t runTypes = records("[mcode:0][n:1]\n[0][task:0]\n"), counts = records("[mcode:1][n:1]\n[1][nScenCfObj:1]\n");
    EXPECT_EQ(runTypes, static_cast<size_t>(kCaptains + 1)) << debug;
    EXPECT_EQ(counts, static_cast<size_t>(kCaptains + 1)) << debug;
    // Equality shows that the General took the last byte of the tail as well. An unread rest would
    // mean that it and the script disagree on the layout.
    EXPECT_EQ(client.at, client.in.size()) << "the General reads the whole stream";
    /* the rows as they came, one record per kept key: h, four zero bytes, the doubles */
    Bytes raw;
    // The header counts doubles: 12 for the three observations of AAAA, making a record of 8 + 96
    // = 104 bytes. BB has 4 and takes 8 + 32 = 40.
    raw.i32(12);
    raw.i32(0);
    for (double v : {3.0, -1.0, 100.0, 1.5, 1.0, -2.0, 200.0, 2.5, 3.0, -3.0, 300.0, 3.5}) raw.f64(v);
    raw.i32(4);
    raw.i32(0);
    for (double v : {0.0, -1.0, 10.0, 9.0}) raw.f64(v);
    /* the blocks: n, first index per state, count per state, value types, values (extra double first) */
    Bytes blocks;
    // States 3, 1, 3 give the counts 0, 1, 0, 2 for states 0 to 3, and their running sums the
    // first indices 0, 0, 1, 1. The observation of state 1 (type -2) moves to the front. The two
    // of state 3 keep the order they came in: -1, then -3.
    for (int32_t v : {3, 0, 0, 1, 1, 0, 1, 0, 2, -2, -1, -3}) blocks.i32(v);
    blocks.pad8();
    for (double v : {200.0, 2.5, 100.0, 1.5, 300.0, 3.5}) blocks.f64(v);
    // A single observation in state 0: count 1, 0, 0, 0. The empty states after it point just past
    // it, so their first index is 1, which equals the number of observations.
    for (int32_t v : {1, 0, 1, 1, 1, 1, 0, 0, 0, -1}) blocks.i32(v);
    blocks.pad8();
    for (double v : {10.0, 9.0}) blocks.f64(v);
    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        ScenCfObject& o = object(r, 0);
        EXPECT_STREQ(o.name, "CPTYCF");
        // Both Captains keep both keys. Keys by counterparty are not tied to the positions a
        // Captain holds, unlike the position keys in the tests further down.
        EXPECT_EQ(o.keptKeys, 2);
        EXPECT_EQ(std::string(o.keptKeyStore, 8), "AAAABB  ");
        const std::string prefix = (dir / ("scencf_" + std::to_string(r) + "_0_")).string();
        EXPECT_EQ(slurp(prefix + "uncompressed.utl"), raw.b);
        EXPECT_EQ(slurp(prefix + "compressed.utl"), blocks.b);
        struct stat sb{};
        ASSERT_EQ(stat((prefix + "compressed.utl").c_str(), &sb), 0);
        // Readable and writable by the owner alone, whatever the mask of the process would have
        // allowed.
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        /* the mapped blocks as the method runtime reaches them */
        const ScenCfDataRecord& rec = o.record;
        EXPECT_STREQ(rec.name, "CPTYCF");
        EXPECT_EQ(rec.keyed, 1);
        EXPECT_EQ(rec.groupCount, 2);
        EXPECT_EQ(rec.keyLength, 4);
        EXPECT_EQ(rec.stateBy, SCENCF_STATES_BY_INDEX);
        // groups runs parallel to the kept keys, so group 0 is AAAA and group 1 is BB. The arrays
        // of a block are read through the mapping and must agree with the golden bytes above.
        const auto* a = static_cast<const ScenCfPosData*>(rec.groups[0]);
        ASSERT_EQ(a->count, 3);
        EXPECT_EQ(std::vector<int32_t>(a->firstObs, a->firstObs + 4), (std::vector<int32_t>{0, 0, 1, 1}));
        EXPECT_EQ(std::vector<int32_t>(a->stateObs, a->stateObs + 4), (std::vector<int32_t>{0, 1, 0, 2}));
        EXPECT_EQ(std::vector<double>(a->values, a->values + 6), (std::vector<double>{200, 2.5, 100, 1.5, 300, 3.5}));
        EXPECT_EQ(static_cast<const ScenCfPosData*>(rec.groups[1])->values[1], 9.0);
    }
    /* the clean-up removes every utility file */
    for (int32_t r = 0; r < kCaptains; ++r) CleanupScenCf(&node(r).ns);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ScenCfGrid, ABatchSizeAddsAnExchangeEachTimeTheRowsGrowByIt) {
    struct Case {
        int32_t batch;
        // Four words come without batches, for 0 and for a negative size alike. The rows grow by
        // 12 doubles and then by 4. With 12 or 5 the first key reaches the size and the remaining
        // 4 do not, giving 5 words. With 4 both keys reach it, giving 6: the first key adds one
        // exchange, not three.
        size_t words;   /* step 10, after N and B, after the keys, after the tail, and the batches */
    } const cases[] = {{0, 4}, {-3, 4}, {12, 5}, {5, 5}, {4, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("B = " + std::to_string(c.batch));
        fresh();
        cashFlowByState(*this, c.batch);
        for (QovStatus s : run(true)) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.words(), std::vector<int32_t>(c.words, OSTREL_W_OK));
    }
}

TEST_F(ScenCfGrid, StatesByHorizonAndASingleStateAndKeysNotKept) {
    /* value data by horizon (1 and 3; a missing horizon is state 0); one state; position keys before any position */
    Desc byHorizon;
    byHorizon.name = "PD";
    byHorizon.kind = SCENCF_KIND_VALUEDATA;
    byHorizon.stateIndex = 0;
    // Three doubles per observation: horizon, value type and value. With a single state there is
    // nothing to tell apart, so the next object has just value type and value.
    byHorizon.dpo = 3;
    Desc single = byHorizon;
    single.name = "ONE";
    single.dpo = 2;
    Desc positions = single;
    positions.name = "POSKEYED";
    positions.keyKind = SCENCF_KEYS_POSITION;
    client.i32(3);
    describe(byHorizon);
    describe(single);
    describe(positions);
    client.i32(0);
    client.ints({3, 0});
    // The states follow the horizon list 1, 3 of the tail, with state 0 for a missing one: horizon
    // 3 becomes state 2, horizon 1 state 1 and NAN state 0. That takes three states for two
    // horizons. Sorted by state, the values read 0.0, 0.1, 0.3.
    keys({{"C1  ", {3, 0, 0.3, 1, 0, 0.1, NAN, 0, 0.0}}});
    stateInfo(3, {"PD"}, 1, {1, 3});
    keys({{"C1  ", {0, 5, 0, 6}}});
    stateInfo(1, {"V"}, 0, {});
    keys({{"P1  ", {0, 7}}});
    stateInfo(1, {"V"}, 0, {});
    for (QovStatus s : run(true)) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size());
    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        const ScenCfPosData* h = &object(r, 0).keyBlocks[0];
        EXPECT_EQ(std::vector<int32_t>(h->firstObs, h->firstObs + 3), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(std::vector<double>(h->values, h->values + 3), (std::vector<double>{0.0, 0.1, 0.3}));
        EXPECT_EQ(object(r, 0).record.stateBy, SCENCF_STATES_BY_HORIZ);
        const ScenCfPosData* one = &object(r, 1).keyBlocks[0];
        EXPECT_EQ(one->firstObs[0], 0);
        // Two observations, both in state 0, stay in the order they came: 5 and then 6.
        EXPECT_EQ(one->stateObs[0], 2);
        EXPECT_EQ(std::vector<double>(one->values, one->values + 2), (std::vector<double>{5, 6}));
        // The rows of P1 were still taken from the client, as the check on client.at shows.
        // Dropping a key must not leave its rows in the stream, or the tail would be read from the
        // wrong place.
        EXPECT_EQ(object(r, 2).keptKeys, 0) << "no position is held at the data step";
    }
}

TEST_F(ScenCfGrid, AnObjectWhoseKeysEndAtOnceFilesNothingAndTakesTheDefaultKeyCapacity) {
    Desc d;
    d.name = "EMPTY";
    client.i32(1);
    describe(d);
    client.i32(0);                    /* m = 0 */
    client.ints({1, 0});
    keys({});
    stateInfo(2, {}, 0, {});
    for (QovStatus s : run(true)) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size());
    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        const ScenCfObject& o = object(r, 0);
        EXPECT_EQ(o.keptKeys, 0);
        EXPECT_EQ(o.keyCapacity, 10000) << "a capacity hint of -1 in a PRICE run";
        EXPECT_EQ(o.block->valueTypes, nullptr) << "m = 0 leaves the block's value arrays unallocated";
        EXPECT_EQ(o.record.groupCount, 0);
        // file_size throws for a file that is missing, so these checks ask for both files to exist
        // with no bytes in them.
        const std::string prefix = (dir / ("scencf_" + std::to_string(r) + "_0_")).string();
        EXPECT_EQ(fs::file_size(prefix + "uncompressed.utl"), 0u);
        EXPECT_EQ(fs::file_size(prefix + "compressed.utl"), 0u);
    }
}

TEST_F(ScenCfGrid, RefusedInputEndsEveryNodeTogether) {
    struct Case {
        const char* what;
        bool data;             /* the refusal is in the data step */
        std::function<void(ScenCfGrid&)> write;
    } const cases[] = {
        {"an object name of 49 bytes", false,
         [](ScenCfGrid& t) {
             // Written by hand because describe() sends 33 bytes whatever the name. The rest of
             // the description and m follow, so the stream is complete and the refusal comes from
             // the length, not from running out of input.
             t.client.i32(49);
             t.client.text(std::string(49, 'N'));
             t.client.ints({1, 2, -1, 4, 1, 0, 0, 4, 0});
         }},
        {"a scenario name width of 69", false,
         [](ScenCfGrid& t) {
             Desc d;
             d.name = "S";
             d.scenario = 1;
             d.withStates = 1;
             d.states = 2;
             t.describe(d);
             // One scenario whose name is 69 bytes wide, one more than the 68 that are accepted.
             // The name itself, its horizon count and m follow in full.
             t.client.ints({1, 69});
             t.client.text(std::string(69, 'x'));
             t.client.i32(0);
             t.client.i32(0);
         }},
        {"scenario horizons beyond the horizon list", false,
         [](ScenCfGrid& t) {
             Desc d;
             d.name = "S";
             d.scenario = 1;
             d.withStates = 1;
             d.states = 2;
             d.horizonKind = 1;
             d.horizons = {1};
             t.describe(d);
             // The object lists one horizon, but the scenario claims two. Scenarios take their
             // horizons from the list one after another, so a count must fit into what is left of
             // it.
             t.client.ints({1, 4});
             t.client.text("BASE");
             t.client.i32(2);
             t.client.i32(0);
         }},
        {"a key longer than the key width", true,
         [](ScenCfGrid& t) {
             Desc d;
             d.name = "K";
             t.describe(d);
             t.client.i32(0);
             // One object, no batches, then a key length of 5 where the key width is 4. The length
             // is enough for the refusal.
             t.client.ints({1, 0, 5});
             t.client.text("TOOLONG");
         }},
        {"a state at the number of states", true,
         [](ScenCfGrid& t) {
             Desc d;
             d.name = "K";
             t.describe(d);
             t.client.i32(0);
             t.client.ints({1, 0});
             // Four states are numbered 0 to 3, so 4 is the first number out of range. As the
             // number of states comes with the tail, the rows have already been received when this
             // can be found out.
             t.keys({{"AAAA", {4, -1, 1, 1}}});
             t.stateInfo(4, {}, 0, {});
         }},
        {"the client ending the run", true,
         [](ScenCfGrid& t) {
             Desc d;
             d.name = "K";
             t.describe(d);
             t.client.i32(0);
             // Where a key length is expected, -1 ends the keys of the object and -2 ends the run.
             t.client.ints({1, 0, -2});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        client.i32(1);
        c.write(*this);
        const std::vector<QovStatus> st = run(c.data);
        // Captains and General return the same status, whichever of them found the fault. This is
        // what lets them leave together, with none left waiting for a message.
        for (QovStatus s : st) EXPECT_EQ(s, TWVS1_CONTROLLED_STOP);
        ASSERT_FALSE(client.words().empty());
        EXPECT_EQ(client.words().back(), OSTREL_W_FAILED);
        // A refusal in step 10 leaves a set with no objects on the Captains, so no half-received
        // description can be reached later. After a refusal in the data step nothing is asserted
        // about the set.
        if (!c.data) {
            for (int32_t r = 0; r < kCaptains; ++r) EXPECT_EQ(scenCfSetOf(&node(r).ns)->count, 0);
        }
    }
}

/*
** An object whose tail lists a scenario name twice: the second takes the
** first's entry of the lookup and adds no horizons of its own, and each
** Captain notes it once. (A STRESS run's value data by scenario.)
*/
TEST_F(ScenCfGrid, AScenarioListedTwiceTakesTheFirstsEntryAndIsNotedOnce) {
    // The nodes come from SetUp, so run type and journals are set on them directly, without
    // another fresh() that would undo it.
    for (int32_t r = 0; r <= kCaptains; ++r) node(r).ns.options.runType = OSTREL_TASK_STRESS;
    QOVJournal* jnl[kCaptains] = {};
    for (int32_t r = 0; r < kCaptains; ++r) {
        ASSERT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"CaptainJnl", &jnl[r]), QOV_OK);
        node(r).ns.taskJnl = jnl[r];
    }
    Desc d;
    d.name = "SCENVALS";
    d.kind = SCENCF_KIND_VALUEDATA;
    d.stateIndex = 0;
    d.scenario = 1;
    d.dpo = 4;
    client.i32(1);
    describe(d);
    client.i32(0);                    /* m */
    client.ints({1, 0});
    keys({});
    // The four horizons are dealt out in the order of the scenarios: 1 to BASE, 2 to UP, and 5 and
    // 7 to the repeated BASE. The counts 1, 1 and 2 use up the list exactly.
    stateInfo(3, {"V"}, 1, {1, 2, 5, 7});
    client.ints({3, 4});              /* BASE one horizon, UP one, BASE again two */
    client.text("BASE");
    client.i32(1);
    client.text("UP  ");
    client.i32(1);
    client.text("BASE");
    client.i32(2);
    for (QovStatus st : run(true)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(client.at, client.in.size());
    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        const ScenCfObject& o = object(r, 0);
        // The repeat remains in the scenario list, so the count is 3 and not 2. What it shares
        // with the first is the entry and the index in the lookup.
        ASSERT_EQ(o.scenarioCount, 3);
        ASSERT_NE(o.lookup, nullptr);
        EXPECT_EQ(o.scenarios[2].lookupEntry, o.scenarios[0].lookupEntry);
        EXPECT_EQ(o.scenarios[2].index, o.scenarios[0].index);
        EXPECT_NE(o.scenarios[1].index, o.scenarios[0].index);
        /* BASE has its own horizon 1, not the repeat's 5 and 7; UP has 2 */
        ScenHorizLookup* lookup = o.lookup;
        EXPECT_GE(GetStateIdxByHoriz(lookup, o.scenarios[0].index, 1, 0), 0);
        // -1 is the answer for a horizon that the scenario does not have. Horizons 5 and 7 were
        // sent with the repeat and did not reach the shared entry.
        EXPECT_EQ(GetStateIdxByHoriz(lookup, o.scenarios[0].index, 5, 0), -1);
        EXPECT_EQ(GetStateIdxByHoriz(lookup, o.scenarios[0].index, 7, 0), -1);
        EXPECT_GE(GetStateIdxByHoriz(lookup, o.scenarios[1].index, 2, 0), 0);
        EXPECT_EQ(linesWith(jnl[r], L"The scenario 'BASE' of the object 'SCENVALS' is listed twice."), 1u);
        node(r).ns.taskJnl = nullptr;
        jnl[r]->destroy(jnl[r]);
    }
}

/* A position-keyed object with three states and two value types, whose blocks come with the positions (m = 2). */
void positionObject(ScenCfGrid& t) {
    Desc d;
    d.name = "POSCF";
    d.keyKind = SCENCF_KEYS_POSITION;
    d.stateIndex = 1;
    d.withStates = 1;
    d.states = 3;
    d.types = {"LEG1", "LEG2"};
    t.client.i32(1);
    t.describe(d);
    // This last word is m, the most observations a block may bring. It is 2 here, which is why the
    // case with three observations is refused.
    t.client.i32(2);
}

TEST_F(ScenCfGrid, APositionsBlocksReachItsCaptainAndTheNextOneDownTheChain) {
    positionObject(*this);
    for (QovStatus s : run(false)) EXPECT_EQ(s, QOV_OK);
    struct Case {
        const char* what;
        std::vector<int32_t> first, counts;
        int32_t n;
        std::vector<int32_t> types;
        bool ok;
    } const cases[] = {
        {"a block of two observations", {0, 0, 1}, {0, 1, 1}, 2, {1, -1}, true},
        {"a state beyond the observations", {0, 0, 1}, {0, 1, 2}, 2, {1, -1}, false},
        {"more observations than m", {0, 0, 0}, {0, 0, 3}, 3, {0, 0, 0}, false},
        {"a value type the object does not have", {0, 0, 1}, {0, 1, 1}, 2, {2, -1}, false},
    };
    // The cases share the objects of one step 10, with no fresh() between them. The first case
    // sets posFlag, so the refused one after it also shows that the flag does not keep its value
    // from the position before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.in.clear();
        client.at = 0;
        // The object's index and the key length come first, then the key, the two arrays by state,
        // the number of observations, the value types and two doubles per observation. The -1 at
        // the end stands where the next object index would.
        client.ints({0, 4});
        client.text("P1  ");
        for (int32_t v : c.first) client.i32(v);
        for (int32_t v : c.counts) client.i32(v);
        client.i32(c.n);
        for (int32_t v : c.types) client.i32(v);
        for (int32_t i = 0; i < 2 * c.n; ++i) client.f64(10.0 * i);
        client.i32(-1);
        const std::vector<QovStatus> st = cqtest::run(
            grid,
            [&](int32_t r) {
                /* Captain 0 takes the blocks from the General and passes them on to Captain 1 */
                const QovStatus got = CpnReceiveScenCfPos(&node(r).cap, r == 0 ? kCaptains : 0, -1, -1);
                // Forwarding follows the receipt, since it passes on what has just arrived. It
                // runs for a refused position as well: Captain 1 is waiting on Captain 0 and must
                // learn that there is no data.
                if (r == 0) CpnForwardScenCfPos(&node(r).cap, 1);
                return got;
            },
            [&] { return GeneralReceiveSendScenCfPos(&node(kCaptains).gen, 0); });
        // A bad block is the General's failure alone. The Captains return QOV_OK and merely see
        // posFlag at 0, so the chain stays in step for the next position.
        EXPECT_EQ(st[kCaptains], c.ok ? QOV_OK : 0x803FC009u);
        for (int32_t r = 0; r < kCaptains; ++r) {
            SCOPED_TRACE("Captain " + std::to_string(r));
            EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK);
            const ScenCfObject& o = object(r, 0);
            EXPECT_EQ(o.posFlag, c.ok ? 1 : 0);
            // The runtime looks at the flag through the record's pointer, so the two have to agree
            // both after a good position and after a refused one.
            EXPECT_EQ(*o.record.hasData, o.posFlag);
            if (!c.ok) continue;
            EXPECT_EQ(o.record.single, o.block);
            EXPECT_EQ(std::string(o.keyBuffer, 4), "P1  ");
            EXPECT_EQ(std::vector<int32_t>(o.block->stateObs, o.block->stateObs + 3), c.counts);
            EXPECT_EQ(std::vector<int32_t>(o.block->valueTypes, o.block->valueTypes + 2), c.types);
            EXPECT_EQ(std::vector<double>(o.block->values, o.block->values + 4), (std::vector<double>{0, 10, 20, 30}));
            EXPECT_EQ(o.keptKeys, 0) << "without cube output no block is filed";
        }
    }
}

/*
** A Captain's objects through the POSITIONS slice of a cube and back: the
** slice as the positions pass writes it (one row, then SCEN_CF), loaded
** again and rebuilt into a set of the node. The image and the reading
** context stay for the checks (value-type names and keys point into it).
*/
struct CubeTrip {
    QOVJournal* jnl = nullptr;
    CubeFileContext* writer = nullptr;
    CubeFileContext* reader = nullptr;
    cbftest::MemFile file;
    ScenCfSet* set = nullptr;
    // Starts as a failure, so that a trip which never gets as far as rebuilding the set cannot
    // pass for a good one.
    QovStatus st = 1;
    CubeTrip(QOVHandle* h, NodeState* ns) {
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"cube", &jnl);
        const int32_t counts[1] = {1};
        // The checks here are EXPECT because a constructor cannot use gtest's ASSERT, which
        // returns from the function. Callers therefore have to assert st and set before they look
        // at the objects.
        EXPECT_EQ(qovrcbfInitCubeFiles(h, jnl, 3, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &writer), QOV_OK);
        EXPECT_EQ(qovrcbfInitSliceWrite(writer, CBF_SLICE_POSITIONS, &file.f), QOV_OK);
        EXPECT_EQ(qovrcbfWriteRow(writer, DBLK_POSITIONS, "p001", 4), QOV_OK);
        EXPECT_EQ(qovrcbfSetPosDetails(writer, 4, 4, 1, 0, nullptr, counts), QOV_OK);
        // The objects are given to the writer after the row and the position details and before
        // the slice is written. The slice takes them along on writing, so a later call would come
        // too late for it.
        EXPECT_EQ(SetScenCfCubeDetails(ns, scenCfSetOf(ns), writer), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(writer, CBF_SLICE_POSITIONS), QOV_OK);
        EXPECT_EQ(qovrcbfInitCubeFiles(h, jnl, 3, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &reader), QOV_OK);
        // The image is a pointer and a length over file.bytes, not a copy. The reader and the
        // rebuilt set depend on those bytes, so the trip has to outlive any use of the set.
        const CbfImage image{file.bytes.data(), file.bytes.size()};
        EXPECT_EQ(qovrcbfInitSlice(reader, CBF_SLICE_POSITIONS, 1, &image), QOV_OK);
        EXPECT_EQ(qovrcbfLoadPositionsDBlk(reader), QOV_OK);
        EXPECT_EQ(qovrcbfLoadScenCFDBlk(reader), QOV_OK);
        const CbfScenCfRec* rec = qovrcbfGetScenCFObjects(reader, &st);
        EXPECT_NE(rec, nullptr);
        if (rec != nullptr) st = ScenCfSetFromCube(ns, rec, &set);
    }
    ~CubeTrip() {
        // Both contexts were given the journal on creation, so they are released before it is
        // destroyed.
        qovrdbReleaseCubeFiles(&writer);
        qovrdbReleaseCubeFiles(&reader);
        if (jnl != nullptr) jnl->destroy(jnl);
    }
};

/* The fields an object's description gives, and its kept keys, compared. */
void expectSameObject(const ScenCfObject& a, const ScenCfObject& b) {
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.keyKind, b.keyKind);
    EXPECT_EQ(a.keyWidth, b.keyWidth);
    EXPECT_EQ(a.stateCount, b.stateCount);
    EXPECT_EQ(a.stateIndexFlag, b.stateIndexFlag);
    EXPECT_EQ(a.scenarioFlag, b.scenarioFlag);
    EXPECT_EQ(a.horizonKind, b.horizonKind);
    // The counts are asserted, not merely expected, because the loops below index both objects by
    // them. An ASSERT leaves this helper only, so the calling test goes on with its next check.
    ASSERT_EQ(a.valueTypeCount, b.valueTypeCount);
    for (int32_t i = 0; i < a.valueTypeCount; ++i) EXPECT_STREQ(a.valueTypes[i], b.valueTypes[i]);
    ASSERT_EQ(a.horizonCount, b.horizonCount);
    for (int32_t i = 0; i < a.horizonCount; ++i) EXPECT_EQ(a.intHorizons[i], b.intHorizons[i]);
    ASSERT_EQ(a.scenarioCount, b.scenarioCount);
    EXPECT_EQ(a.scenarioWidth, b.scenarioWidth);
    for (int32_t i = 0; i < a.scenarioCount; ++i) {
        // Scenario names have a fixed width and may have no terminator. They are compared by
        // width, as are the kept keys at the end.
        EXPECT_EQ(std::string(a.scenarios[i].name, static_cast<size_t>(a.scenarioWidth)),
                  std::string(b.scenarios[i].name, static_cast<size_t>(b.scenarioWidth)));
        ASSERT_EQ(a.scenarios[i].horizonCount, b.scenarios[i].horizonCount);
        // A scenario without horizons need not have a pointer to them, so the count is checked
        // before the first one is read.
        if (a.scenarios[i].horizonCount > 0) {
            EXPECT_EQ(*a.scenarios[i].intHorizons, *b.scenarios[i].intHorizons);
        }
    }
    ASSERT_EQ(a.keptKeys, b.keptKeys);
    EXPECT_EQ(std::string(a.keptKeyStore, static_cast<size_t>(a.keptKeys * a.keyWidth)),
              std::string(b.keptKeyStore, static_cast<size_t>(b.keptKeys * b.keyWidth)));
}

/* Each kept key's block of b, checked against the blocks given (first, counts, types, values). */
struct Block {
    // first and counts have one entry per state and types one per observation. values holds as
    // many doubles as the kind needs: six for three observations with two values each.
    std::vector<int32_t> first, counts, types;
    std::vector<double> values;
};
void expectBlocks(const ScenCfObject& o, const std::vector<Block>& want) {
    ASSERT_EQ(o.keptKeys, static_cast<int32_t>(want.size()));
    ASSERT_NE(o.keyBlocks, nullptr);
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        const ScenCfPosData& b = o.keyBlocks[k];
        const size_t S = want[k].first.size(), n = want[k].types.size();
        ASSERT_EQ(b.count, static_cast<int32_t>(n));
        EXPECT_EQ(std::vector<int32_t>(b.firstObs, b.firstObs + S), want[k].first);
        EXPECT_EQ(std::vector<int32_t>(b.stateObs, b.stateObs + S), want[k].counts);
        EXPECT_EQ(std::vector<int32_t>(b.valueTypes, b.valueTypes + n), want[k].types);
        EXPECT_EQ(std::vector<double>(b.values, b.values + want[k].values.size()), want[k].values);
        // The groups that the runtime reads must point at these very blocks, not at copies.
        EXPECT_EQ(o.groups[k], &b);
    }
}

TEST_F(ScenCfGrid, TheCubeKeepsEachObjectWithTheBlocksOfItsKeptKeysMappedAfterTheDataStep) {
    cashFlowByState(*this, 0);
    for (QovStatus s : run(true)) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        CubeTrip trip(k.h, &node(r).ns);
        ASSERT_EQ(trip.st, QOV_OK);
        ASSERT_NE(trip.set, nullptr);
        ASSERT_EQ(trip.set->count, 1);
        const ScenCfObject& back = trip.set->objects[0];
        expectSameObject(back, object(r, 0));
        // The same blocks as the golden bytes of the data step, now read from a cube: the three
        // sorted observations of AAAA, then the single one of BB.
        expectBlocks(back, {{{0, 0, 1, 1}, {0, 1, 0, 2}, {-2, -1, -3}, {200, 2.5, 100, 1.5, 300, 3.5}},
                            {{0, 1, 1, 1}, {1, 0, 0, 0}, {-1}, {10, 9}}});
    }
}

/*
** Blocks filed with the positions of a cube kept by position: the Captain
** that keeps them has its compressed file copied whole into the block and
** reads every block back; the other keeps the description only. The
** description's value types, horizons and scenarios come back as sent.
*/
TEST_F(ScenCfGrid, TheCubeCopiesTheCompressedFileOfTheBlocksThatCameWithThePositions) {
    for (int32_t r = 0; r <= kCaptains; ++r) node(r).ns.options.runFlags |= OSTREL_RUN_DISTRIBUTE_POS;
    Desc d;
    d.name = "POSCF";
    d.keyKind = SCENCF_KEYS_POSITION;
    d.stateIndex = 0;
    d.scenario = 1;
    d.withStates = 1;
    d.states = 3;
    d.types = {"LEG1", "LEG2"};
    d.horizonKind = 1;
    d.horizons = {1, 2, 5};
    client.i32(1);
    describe(d);
    // Two scenarios with names 4 wide. BASE takes the first horizon, 1, and UP the two after it, 2
    // and 5.
    client.ints({2, 4});
    client.text("BASE");
    client.i32(1);
    client.text("UP  ");
    client.i32(2);
    client.i32(2);                    /* m */
    for (QovStatus s : run(false)) ASSERT_EQ(s, QOV_OK);
    // The first block has an observation each in states 0 and 2, with state 1 empty between them.
    // The second has one in state 2, so the empty states before it start at 0 as well.
    const std::vector<Block> sent = {{{0, 1, 1}, {1, 0, 1}, {0, 1}, {1, 2, 3, 4}}, {{0, 0, 0}, {0, 0, 1}, {1}, {7, 8}}};
    const char* keys[] = {"P1  ", "P2  "};
    for (size_t p = 0; p < sent.size(); ++p) {
        client.in.clear();
        client.at = 0;
        client.ints({0, 4});
        client.text(keys[p]);
        for (int32_t v : sent[p].first) client.i32(v);
        for (int32_t v : sent[p].counts) client.i32(v);
        client.i32(static_cast<int32_t>(sent[p].types.size()));
        for (int32_t v : sent[p].types) client.i32(v);
        for (double v : sent[p].values) client.f64(v);
        client.i32(-1);
        const std::vector<QovStatus> st = cqtest::run(
            grid,
            [&](int32_t r) {
                /* Captain 0 is the position's owner: it files the blocks */
                const QovStatus got = CpnReceiveScenCfPos(&node(r).cap, r == 0 ? kCaptains : 0, 0, -1);
                if (r == 0) CpnForwardScenCfPos(&node(r).cap, 1);
                return got;
            },
            [&] { return GeneralReceiveSendScenCfPos(&node(kCaptains).gen, 0); });
        for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
    }
    ASSERT_EQ(object(0, 0).keptKeys, 2);
    // The compressed file is still open at this point, since more positions could follow. It is
    // copied into the cube in this state.
    ASSERT_NE(object(0, 0).compressed.handle, nullptr);
    ASSERT_EQ(object(1, 0).keptKeys, 0);
    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        CubeTrip trip(k.h, &node(r).ns);
        ASSERT_EQ(trip.st, QOV_OK);
        ASSERT_NE(trip.set, nullptr);
        ASSERT_EQ(trip.set->count, 1);
        const ScenCfObject& back = trip.set->objects[0];
        expectSameObject(back, object(r, 0));
        // UP begins at the second entry of the object's horizon list because BASE took one. The
        // rebuilt pointers must refer to that list, with the offsets worked out again from the
        // counts.
        EXPECT_EQ(back.scenarios[1].intHorizons - back.intHorizons, 1) << "each scenario its slice of the horizons";
        if (r == 0) {
            expectBlocks(back, sent);
            /* the compressed file's bytes stand whole in the slice */
            const std::string filed = slurp((dir / "scencf_0_0_compressed.utl").string());
            ASSERT_FALSE(filed.empty());
            const std::string slice(trip.file.bytes.begin(), trip.file.bytes.end());
            EXPECT_NE(slice.find(filed), std::string::npos);
        } else {
            EXPECT_EQ(back.keyBlocks, nullptr);
        }
    }
}

/* Records that do not fit together are refused when a set is rebuilt, never read past. */
TEST_F(ScenCfGrid, ACubesObjectsThatDoNotFitTogetherAreRefused) {
    const int32_t horizons[1] = {1};
    const uint8_t* names[1] = {reinterpret_cast<const uint8_t*>("BASE")};
    int32_t counts[1] = {1};
    const int32_t states[2] = {0, 1}, types[1] = {0};
    const double values[2] = {1, 2};
    // The record points straight at the local arrays above. A case can thus damage it either
    // through the record or, as with counts, through an array that it refers to.
    CbfScenCfPosRec pos{1, 2, reinterpret_cast<const uint8_t*>(states), reinterpret_cast<const uint8_t*>(states),
                        reinterpret_cast<const uint8_t*>(types), reinterpret_cast<const uint8_t*>(values)};
    struct Case {
        const char* what;
        std::function<void(CbfScenCfObjRec&)> change;
        QovStatus want;
    } const cases[] = {
        {"a sound record", [](CbfScenCfObjRec&) {}, QOV_OK},
        {"scenario horizons past the list", [&](CbfScenCfObjRec&) { counts[0] = 2; }, 0x803FC009u},
        {"a scenario name wider than 68", [](CbfScenCfObjRec& o) { o.z = 69; }, 0x803FC009u},
        {"a value kind of 8-byte values that is not value data", [](CbfScenCfObjRec& o) {
             // Values of 8 bytes are one double per observation and go with value data. The other
             // kinds carry two doubles, hence the 16 in the record built below.
             o.G = 3;
             o.valueBytes = 8;
         }, 0x803FC009u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the case with too many scenario horizons writes into the shared array.
        // Without it the cases after that one would be refused for the wrong reason.
        counts[0] = 1;
        CbfScenCfObjRec o{};
        strcpy(o.name, "X");
        o.P = 1;
        o.G = SCENCF_KIND_CASHFLOW;
        o.third = SCENCF_KEYS_POSITION;
        o.Y = 4;
        o.F = 2;
        o.valueBytes = 16;
        o.flag = 1;
        o.k = SCEN_HORIZ_NUMBER;
        o.n = 1;
        o.array = reinterpret_cast<const uint8_t*>(horizons);
        o.e = 1;
        o.z = 4;
        o.entries = names;
        o.entryCounts = counts;
        o.positions = &pos;
        o.trailing = reinterpret_cast<const uint8_t*>("K1  ");
        c.change(o);
        const CbfScenCfRec rec{1, 0, &o};
        // A pointer that is neither null nor real. On a refusal the function itself has to set it
        // to null, which a start value of null could not show.
        ScenCfSet* set = reinterpret_cast<ScenCfSet*>(1);
        EXPECT_EQ(ScenCfSetFromCube(&node(0).ns, &rec, &set), c.want);
        if (c.want == QOV_OK) {
            ASSERT_NE(set, nullptr);
            expectBlocks(set->objects[0], {{{0, 1}, {0, 1}, {0}, {1, 2}}});
        } else {
            EXPECT_EQ(set, nullptr);
        }
    }
}

/*
** A loaded cube of positions on a Captain, as a STRESS run has it: rows of
** the instrument id alone (the node's one position variable), read back
** through the position reader of its first pricing thread.
*/
struct HeldCube {
    std::unique_ptr<CaptainCompute> pricer = std::make_unique<CaptainCompute>();
    std::unique_ptr<ThreadCtx> thread = std::make_unique<ThreadCtx>();
    ThreadCtx* threads[1] = {};
    CaptainCubes cubes{};
    CubeQueryData data[1] = {};
    NodeCube cube[1] = {};
    std::string rows;
    HeldCube(QOVHandle* h, CaptainNode* c, const std::vector<std::string>& ids) {
        // The ids are joined without separators into rows of 4 bytes, so each id must be given
        // blank-padded to exactly that length.
        for (const std::string& id : ids) rows += id;
        QovrskPrivate& q = pricer->compute;
        threads[0] = thread.get();
        thread->owner = &q;
        thread->pool = c->node->base.pool;
        q.threads = threads;
        q.threadCount = 1;
        q.cubes = &pricer->cube;
        /* the node's position variables: the instrument id, 4 bytes at the row's start */
        std::memcpy(instId.name, "InstID  ", 8);
        instId.attr[0] = 4;
        instId.attr[1] = 0;
        c->node->posVars = &instId;
        c->node->posVarCount = 1;
        pricer->cube.storedRowLength = 4;
        const int32_t n = static_cast<int32_t>(ids.size());
        EXPECT_EQ(qovrrcInitRowsContainer(h, nullptr, RC_REQ_POSITIONS, 1, 0, &pricer->cube.positionRows), QOV_OK);
        EXPECT_EQ(qovrrcLoadFromPositions(pricer->cube.positionRows, n, reinterpret_cast<const uint8_t*>(rows.data()), 4, 4,
                                          nullptr, nullptr),
                  QOV_OK);
        cubes.cubes = 1;
        cubes.cube = cube;
        cubes.data = data;
        // Counts rows, not distinct ids: P1, P2, P1 make 3. The capacity of the kept-key store is
        // taken from this number.
        data[0].positionCount = n;
        c->pricer = pricer.get();
        c->cubeInfo = &cubes;
        // Kept for the destructor, which takes the pricer, the cube information and the position
        // variable off the node again. The node outlives this object and would otherwise keep
        // pointers into it.
        caps = c;
    }
    ~HeldCube() {
        qovrrcReleaseRowsContainer(&pricer->cube.positionRows);
        caps->pricer = nullptr;
        caps->cubeInfo = nullptr;
        caps->node->posVars = nullptr;
        caps->node->posVarCount = 0;
    }
    CaptainNode* caps = nullptr;
    NameInfo instId{};
};

/*
** The data step of a STRESS run keeps the instrument keys of the positions
** of each Captain's loaded cube (case-blind), and only those; every key's
** rows are still received. The kept-key store is sized by the positions.
*/
TEST_F(ScenCfGrid, AStressRunsDataStepKeepsTheKeysOfEachCaptainsLoadedPositions) {
    for (int32_t r = 0; r <= kCaptains; ++r) node(r).ns.options.runType = OSTREL_TASK_STRESS;
    HeldCube first(k.h, &node(0).cap, {"P1  ", "P2  ", "P1  "});
    // The two Captains hold different ids, so each must keep a different part of the same stream
    // of keys.
    HeldCube second(k.h, &node(1).cap, {"P9  "});
    Desc d;
    d.name = "POSPD";
    d.kind = SCENCF_KIND_VALUEDATA;
    d.keyKind = SCENCF_KEYS_POSITION;
    d.stateIndex = 0;
    d.dpo = 2;
    client.i32(1);
    describe(d);
    client.i32(0);                    /* m */
    client.ints({1, 0});
    // p2 differs in case from the id P2 that is held, and P7 is held by nobody. P9 comes between
    // two keys that Captain 0 keeps, so it must step over those rows without losing its place.
    keys({{"P1  ", {0, 1.5}}, {"P9  ", {0, 9.5}}, {"p2  ", {0, 2.5, 0, 2.75}}, {"P7  ", {0, 7.5}}});
    stateInfo(1, {"V"}, 0, {});
    for (QovStatus s : run(true)) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "every key's rows are read";
    const ScenCfObject& a = object(0, 0);
    // The id P1 appears twice among the positions, so room is made for 3 keys although just 2 are
    // kept.
    EXPECT_EQ(a.keyCapacity, 3) << "the cube's positions";
    ASSERT_EQ(a.keptKeys, 2);
    // The key is stored as the client spelled it, in lower case, and not as the position has it.
    EXPECT_EQ(std::string(a.keptKeyStore, 8), "P1  p2  ");
    ASSERT_NE(a.keyBlocks, nullptr);
    EXPECT_EQ(std::vector<double>(a.keyBlocks[1].values, a.keyBlocks[1].values + 2), (std::vector<double>{2.5, 2.75}));
    const ScenCfObject& b = object(1, 0);
    ASSERT_EQ(b.keptKeys, 1);
    EXPECT_EQ(std::string(b.keptKeyStore, 4), "P9  ");
    EXPECT_EQ(b.keyBlocks[0].values[0], 9.5);
}

/*
** A DISTRIBUTE run's data step keeps, on each Captain, the keys of the
** positions it received: their ids go upper-cased into its lookup, once
** each, and a key is found blank-padded and without regard to case; a key
** of no received position is dropped. The blocks are filed, not mapped.
*/
TEST_F(ScenCfGrid, ADistributeRunsDataStepKeepsTheKeysOfThePositionsEachCaptainReceived) {
    NameInfo id{};
    memcpy(id.name, "INSTID", 6);
    id.attr[0] = 4;
    for (int32_t r = 0; r <= kCaptains; ++r) {
        node(r).ns.options.runType = OSTREL_TASK_DISTRIBUTE;
        node(r).ns.posVars = &id;
        node(r).ns.posVarCount = 1;
    }
    Desc d;
    d.name = "POSPD";
    d.kind = SCENCF_KIND_VALUEDATA;
    d.keyKind = SCENCF_KEYS_POSITION;
    d.stateIndex = 0;
    d.dpo = 2;
    client.i32(1);
    describe(d);
    client.i32(0);                    /* m */
    client.ints({1, 0});
    // P9 is sent with 2 bytes although the key width is 4, to show that a shorter key is padded
    // before it is looked up and stored.
    keys({{"P1  ", {0, 1.5}}, {"P9", {0, 9.5}}, {"P2  ", {0, 2.5, 0, 2.75}}, {"P7  ", {0, 7.5}}});
    stateInfo(1, {"V"}, 0, {});
    // Captain 0 receives P1 in two spellings, which must count as one id. Captain 1 receives just
    // P9.
    const std::vector<std::vector<std::string>> held = {{"p1  ", "P2  ", "P1  "}, {"P9  "}};
    const std::vector<QovStatus> st = cqtest::run(
        grid,
        [&](int32_t r) {
            CaptainNode* c = &node(r).cap;
            // The order is fixed: step 10 creates the objects, the lookup is then made for them,
            // the received ids go in, and the data step asks it about each key. An id inserted
            // after that would come too late for keys already dropped.
            QovStatus s = CpnReceiveScenCfInfo(c);
            if (s == QOV_OK) s = CreateScenCfPosLookup(c);
            for (const std::string& row : held[static_cast<size_t>(r)])
                if (s == QOV_OK) s = ScenCfPosLkupInsert(c, reinterpret_cast<const uint8_t*>(row.data()));
            return s == QOV_OK ? CpnReceiveScenCfData(c) : s;
        },
        [&] {
            QovStatus s = GeneralReceiveScenCfInfo(&node(kCaptains).gen);
            return s == QOV_OK ? GeneralReceiveSendScenCfData(&node(kCaptains).gen) : s;
        });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "every key's rows are read";
    ScenCfSet* first = scenCfSetOf(&node(0).ns);
    // Found with 2 characters and in lower case, although the id was inserted as P2 with two
    // blanks.
    EXPECT_TRUE(ScenCfPosLkupFind(first, "p2", 2));
    EXPECT_FALSE(ScenCfPosLkupFind(first, "P9  ", 4));
    const ScenCfObject& a = object(0, 0);
    ASSERT_EQ(a.keptKeys, 2);
    EXPECT_EQ(std::string(a.keptKeyStore, 8), "P1  P2  ");
    EXPECT_EQ(a.keyBlocks, nullptr) << "a kept portfolio's blocks go to its cube, not to pricing";
    // A position above 0 shows that blocks were written to the compressed file, even though
    // keyBlocks is null because nothing was mapped.
    EXPECT_GT(a.compressedPos, 0.0);
    const ScenCfObject& b = object(1, 0);
    ASSERT_EQ(b.keptKeys, 1);
    EXPECT_EQ(std::string(b.keptKeyStore, 4), "P9  ") << "a key shorter than the id is padded to it";
}

}  // namespace
