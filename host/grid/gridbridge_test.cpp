/*
** Tests of the host bridge: the record and its eye-catcher, requests 10
** and 22, the node list from the client or from GRIDHOST, the start and the
** abort through the installed launcher, and the refusals.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gridhost.h"
#include "qov/ext/qovveos.h"
#include "qov/tables.h"
#include "testkit.h"

namespace {

/* A launcher that records what it is asked. */
struct FakeLauncher {
    std::string extension;
    int32_t captains = -1;
    int32_t threads = -1;
    std::vector<std::string> nodes;
    int32_t starts = 0;
    std::vector<int32_t> aborts;
    std::vector<std::string> env; /* the settings the nodes were to get */
    bool gone = false;            /* the job's connection closed */
    QovGridChannel channel{};   /* handed back as the client's channel */

    static QovStatus start(void* self, QOVHandle*, const QovgLaunchRequest* r, QovGridChannel** out) {
        auto* f = static_cast<FakeLauncher*>(self);
        f->starts++;
        f->extension = r->extension;
        f->captains = r->captains;
        f->threads = r->threadsPerNode;
        f->nodes.assign(r->nodes, r->nodes + r->nodeCount);
        f->env.clear();
        for (const char* const* e = r->env; e != nullptr && *e != nullptr; ++e) f->env.push_back(*e);
        *out = &f->channel;
        return QOV_OK;
    }
    static int32_t isGone(void* self) { return static_cast<FakeLauncher*>(self)->gone ? 1 : 0; }
    static QovStatus abort(void* self, int32_t code) {
        static_cast<FakeLauncher*>(self)->aborts.push_back(code);
        return QOV_OK;
    }
};

struct GridBridge : ::testing::Test {
    qovt::Kernel k;
    FakeLauncher launcher;
    QovBridgeRec rec{};
    QovBridgeInit init{};
    std::vector<std::wstring> names;
    std::vector<QOVChar*> list;

    void SetUp() override {
        ASSERT_EQ(qovg_install(k.h), QOV_OK);
        QovgLauncher l{&launcher, FakeLauncher::start, FakeLauncher::abort, FakeLauncher::isGone};
        ASSERT_EQ(qovg_set_launcher(&l), QOV_OK);
        init.procName = "TAVREL";
        init.procNameLen = 6;
        init.value130 = 130;
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
    }
    void TearDown() override {
        qovg_set_launcher(nullptr);
        qovg_bridge_release(&rec);
    }
    /* Request 10 and set its two values. */
    void performance(int32_t nodes, int32_t threads) {
        void* r = nullptr;
        ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_PERFORMANCE, &r, 0), QOV_OK);
        auto* p = static_cast<QovBridgePerformance*>(r);
        p->nodeCount = nodes;
        p->threadsPerNode = threads;
    }
    /* Request 22, store the list and post it as the client does. */
    QovStatus postList(const std::vector<std::wstring>& nodes) {
        names = nodes;
        list.clear();
        for (std::wstring& n : names) list.push_back(n.data());
        void* r = nullptr;
        if (rec.ops->request(&rec, QOVG_BRQ_NODELIST, &r, 0) != QOV_OK) return QOV_S_FAILED;
        auto* nl = static_cast<QovBridgeNodeList*>(r);
        nl->nodes = list.data();
        nl->count = static_cast<int32_t>(list.size());
        return rec.ops->post(&rec, QOVG_BRQ_NODELIST, &r);
    }
    QovStatus start(QovGridChannel** ch) {
        uint8_t params[48] = {};
        return rec.ops->startExtension(&rec, L"ostrel", 6, params, k.h->defaultJournal, ch);
    }
};

TEST_F(GridBridge, EntryMarksTheRecordAndRefusesAnUnnamedProcedure) {
    EXPECT_EQ(rec.eyeCatcher, 31365);
    EXPECT_NE(rec.ops, nullptr);
    QovBridgeRec other{};
    QovBridgeInit none{};
    EXPECT_EQ(qovgbridge_entry(&other, &none), QOV_S_BADARG);
    EXPECT_EQ(qovgbridge_entry(nullptr, &init), QOV_S_BADARG);
    /* a record whose eye-catcher was overwritten is refused by every operation */
    rec.eyeCatcher = 1;
    void* r = nullptr;
    EXPECT_EQ(rec.ops->request(&rec, QOVG_BRQ_PERFORMANCE, &r, 0), QOV_S_BADARG);
    QovGridChannel* ch = nullptr;
    EXPECT_EQ(start(&ch), QOV_S_BADARG);
    EXPECT_EQ(launcher.starts, 0);
    rec.eyeCatcher = 31365;
}

TEST_F(GridBridge, StartsThePostedNodeListThroughTheLauncher) {
    performance(2, 4);
    ASSERT_EQ(postList({L"n1.example.org", L"n2", L"head"}), QOV_OK);
    QovGridChannel* ch = nullptr;
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(ch, &launcher.channel);
    EXPECT_EQ(launcher.extension, "ostrel");
    EXPECT_EQ(launcher.captains, 2);
    EXPECT_EQ(launcher.threads, 4);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"n1.example.org", "n2", "head"}));
    /* request 10 reads back what was set */
    void* r = nullptr;
    ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_PERFORMANCE, &r, 0), QOV_OK);
    EXPECT_EQ(static_cast<QovBridgePerformance*>(r)->nodeCount, 2);
}

TEST_F(GridBridge, PlacementTakesTheMachinesOfGridhost) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "\"alpha beta\""), QOV_OK);
    performance(3, 1);
    ASSERT_EQ(postList({L"ignored", L"head"}), QOV_OK);
    rec.flags |= QOVG_BRIDGE_PLACEMENT;
    QovGridChannel* ch = nullptr;
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.captains, 3);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"alpha", "beta", "alpha", "alpha"}));
}

/* With machines to spare the General gets one of its own: no two nodes share a machine. */
TEST_F(GridBridge, PlacementGivesTheGeneralAMachineOfItsOwnWhenOneIsLeft) {
    struct Case {
        const char* hosts;
        int32_t captains;    /* the performance record's count; -1 none */
        std::vector<std::string> nodes;
    };
    const Case cases[] = {
        {"m1 m2 m3", -1, {"m1", "m2", "m3"}},
        {"m1 m2 m3", 1, {"m1", "m2"}},
        {"m1 m2 m3", 2, {"m1", "m2", "m3"}},
        {"m1", -1, {"m1", "m1"}},
        {"m1 m2", 3, {"m1", "m2", "m1", "m1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", c.hosts), QOV_OK);
        performance(c.captains, 1);
        QovGridChannel* ch = nullptr;
        ASSERT_EQ(start(&ch), QOV_OK);
        EXPECT_EQ(launcher.nodes, c.nodes) << c.captains;
    }
}

TEST_F(GridBridge, RefusesUnsafeOrMissingNodesAndAMissingLauncher) {
    struct Case {
        const char* what;
        std::vector<std::wstring> nodes;
    };
    const Case bad[] = {
        {"an option in place of a host", {L"-x", L"head"}},
        {"a shell word", {L"n1;reboot", L"head"}},
        {"an empty Captain", {L"", L"head"}},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(postList(c.nodes), QOV_S_BADARG);
    }
    void* r = nullptr;
    ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_NODELIST, &r, 0), QOV_OK);
    static_cast<QovBridgeNodeList*>(r)->count = -3;
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_NODELIST, &r), QOV_S_BADARG);
    /* nothing posted, no GRIDHOST: no nodes to start */
    QovGridChannel* ch = nullptr;
    EXPECT_EQ(start(&ch), QOV_S_BADARG);
    EXPECT_EQ(launcher.starts, 0);
    /* no launcher installed */
    ASSERT_EQ(postList({L"n1", L"head"}), QOV_OK);
    qovg_set_launcher(nullptr);
    EXPECT_EQ(start(&ch), QOVG_S_NOLAUNCHER);
    EXPECT_EQ(ch, nullptr);
    bool said = false;
    for (const qovt::Line& l : k.captured.lines)
        said = said || l.text.find(L"No grid launcher") != std::wstring::npos;
    EXPECT_TRUE(said);
}

TEST_F(GridBridge, AbortAndTheOtherRequests) {
    void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(12));
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_ABORT, &arg), QOV_OK);
    void* wrong = reinterpret_cast<void*>(static_cast<intptr_t>(5));
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_ABORT, &wrong), QOV_S_BADARG);
    EXPECT_EQ(rec.ops->abort(&rec, 7), QOV_OK);
    EXPECT_EQ(launcher.aborts, (std::vector<int32_t>{-1, 7}));
    void* r = &rec;
    EXPECT_EQ(rec.ops->request(&rec, QOVG_BRQ_VARIABLES, &r, 0), QOV_S_UNSUPPORTED);
    EXPECT_EQ(r, nullptr);
    int32_t vars = 0;
    void* vp = &vars;
    EXPECT_EQ(rec.ops->post(&rec, QOVG_BRQ_VARIABLES, &vp), QOV_OK);
    EXPECT_EQ(rec.ops->request(&rec, 99, &r, 0), QOV_S_BADARG);
    EXPECT_EQ(rec.ops->table(&rec, nullptr, nullptr, 6, 1, 0), QOV_S_BADARG);
    /* nothing handed over: nothing to wait for */
    EXPECT_EQ(rec.ops->receiveOutput(&rec, 0), QOV_OK);
}

/*
** The record lives as long as the session and is initialised again on each
** connection: neither the placement bit nor the node list of the connection
** before may decide where the next one starts.
*/
TEST_F(GridBridge, ANewConnectionForgetsTheNodesAndPlacementOfTheLast) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "alpha beta"), QOV_OK);
    QovGridChannel* ch = nullptr;
    /* placement by the bridge */
    performance(2, 1);
    rec.flags |= QOVG_BRIDGE_PLACEMENT;
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"alpha", "beta", "alpha"}));
    /* next connection with a node list: the list decides */
    ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
    EXPECT_EQ(rec.flags & QOVG_BRIDGE_PLACEMENT, 0u);
    performance(1, 1);
    ASSERT_EQ(postList({L"n1", L"head"}), QOV_OK);
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"n1", "head"}));
    /* next connection without a list or the bit: not the list of the last one */
    ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
    performance(-1, 1);
    ASSERT_EQ(start(&ch), QOV_OK);
    EXPECT_EQ(launcher.nodes, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(launcher.starts, 3);
}

/* The line the nodes write: one number. */
struct NodeWriter {
    std::wstring name = L"Value";
    QovVeosVar var{};
    QovVeosVarList list{};
    NodeWriter() {
        var.kind = 1;
        var.length = 8;
        var.number = 1;
        var.name = name.c_str();
        var.nameLen = 5;
        list.nVars = 1;
        list.first = list.last = &var;
    }
    /* Node rank's output id through its component: the values given, ended unless told. */
    void write(QOVHandle* h, GridFunctionSlots* table, int32_t rank, int32_t id, const std::vector<double>& values,
               bool end = true) {
        ExtensionRec* rec = h->qovExtensionLoad(h, L"qovveos", 7, nullptr, nullptr);
        ASSERT_NE(rec, nullptr);
        auto* v = reinterpret_cast<QovVeosExt*>(rec);
        ASSERT_EQ(v->start(v, nullptr, rank, table), QOV_OK);
        ASSERT_EQ(v->select(v, QOVVEOS_SEL_OUTPUT, id), QOV_OK);
        QovVeosColumnList cl{};
        cl.vars = &list;
        cl.lineLength = 8;
        QovVeosColumnList* p = &cl;
        ASSERT_EQ(v->request(v, QOVVEOS_REQ_COLUMNS, &p), QOV_OK);
        if (!values.empty()) {
            ASSERT_EQ(v->write(v, values.data(), static_cast<int64_t>(8 * values.size())), QOV_OK);
        }
        if (end) {
            ASSERT_EQ(v->write(v, nullptr, 0), QOV_OK);
        }
        h->qovExtensionRelease(h, rec);
    }
};

/* The place for the nodes' outputs the bridge named in the job's settings, or "". */
std::string spoolOf(const std::vector<std::string>& env) {
    const std::string key = std::string(QOVVEOS_SPOOL_ENV) + "=";
    for (const std::string& e : env)
        if (e.rfind(key, 0) == 0) return e.substr(key.size());
    return std::string();
}

/*
** An output table handed over gets the rows every node wrote for its id,
** in rank order, when the bridge receives; a node that went without
** ending its rows fails the receive, nothing of that output is taken and
** the table is left to the client, which closes it as a failed step does.
*/
TEST_F(GridBridge, AHandedOutputTakesEveryNodesRowsInRankOrderAndNothingOfANodeThatDidNotEnd) {
    namespace fs = std::filesystem;
    const XoStatus started = qovh_tables_start(k.h);
    ASSERT_TRUE(started == XO_OK || started == XO_S_MODE);
    char tmpl[] = "/tmp/bridgeout-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(xhlasn2("CLIENT", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
    GridFunctionSlots table{};
    NodeWriter nodes;
    struct Case {
        const char* member;
        bool lastEnds;
        QovStatus want;
        std::vector<double> rows;
    };
    const Case cases[] = {
        {"RESULT", true, QOV_OK, {0, 10, 11, 20, 21, 22}},
        {"HALF", false, QOV_S_FAILED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
        XoTable* out = nullptr;
        const XoOpenBlock ob = xoDataOpenBlock("CLIENT", 6, c.member, std::strlen(c.member), XO_MODE_OUTPUT);
        ASSERT_EQ(xoopen(&out, &ob), XO_OK);
        ASSERT_EQ(rec.ops->table(&rec, out, nullptr, 6, qovVeosId(14, 0), 0), QOV_OK);
        EXPECT_EQ(rec.ops->table(&rec, out, nullptr, 6, qovVeosId(14, 0), 0), QOV_S_BADARG) << "an id twice";
        performance(2, 1);
        ASSERT_EQ(postList({L"n1", L"n2", L"head"}), QOV_OK);
        QovGridChannel* ch = nullptr;
        ASSERT_EQ(start(&ch), QOV_OK);
        const std::string spool = spoolOf(launcher.env);
        ASSERT_FALSE(spool.empty());
        EXPECT_EQ(fs::status(spool).permissions() & fs::perms::others_all, fs::perms::none);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVVEOS_SPOOL", spool.c_str()), QOV_OK);
        /* the General writes no row; its member still ends */
        nodes.write(k.h, &table, 1, qovVeosId(14, 0), {10, 11});
        nodes.write(k.h, &table, 2, qovVeosId(14, 0), {20, 21, 22}, c.lastEnds);
        nodes.write(k.h, &table, 0, qovVeosId(14, 0), {0});
        EXPECT_EQ(rec.ops->receiveOutput(&rec, 0), c.want);
        if (c.want != QOV_OK) {
            /* the table stays the client's, which closes it with the step; the bridge set up again forgets it */
            EXPECT_EQ(xoclose(out, 0), XO_OK);
            continue;
        }
        XoTable* back = nullptr;
        const XoOpenBlock rb = xoDataOpenBlock("CLIENT", 6, c.member, std::strlen(c.member), XO_MODE_READ);
        ASSERT_EQ(xoopen(&back, &rb), XO_OK);
        std::vector<double> got;
        while (xybyget(back) == XO_OK) {
            double d = 0;
            std::memcpy(&d, back->record, 8);
            got.push_back(d);
        }
        xoclose(back, 0);
        EXPECT_EQ(got, c.rows);
        for (const auto& e : fs::directory_iterator(spool))
            EXPECT_EQ(e.path().filename().string().find("VEOS"), std::string::npos) << "a member read stays";
    }
    xhldas2("CLIENT");
    if (started == XO_OK) qovh_tables_end();
    fs::remove_all(dir);
}

/*
** One receive takes every output whose members are all there. After it
** the bridge tells which tables it took and closed and which it left to
** the client (here one opened for reading, which takes no rows), and an
** output given back before the receive is neither waited for nor taken.
*/
TEST_F(GridBridge, AfterAReceiveEachHandedTableIsTakenLeftOrGivenBack) {
    namespace fs = std::filesystem;
    const XoStatus started = qovh_tables_start(k.h);
    ASSERT_TRUE(started == XO_OK || started == XO_S_MODE);
    char tmpl[] = "/tmp/bridgestate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(xhlasn2("CLIENT", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
    auto open = [](const char* member, int32_t mode) {
        XoTable* t = nullptr;
        const XoOpenBlock ob = xoDataOpenBlock("CLIENT", 6, member, std::strlen(member), mode);
        EXPECT_EQ(xoopen(&t, &ob), XO_OK);
        return t;
    };
    /* a member that exists, to be handed over open for reading */
    XoTable* made = open("READONLY", XO_MODE_OUTPUT);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(xoclose(made, 0), XO_OK);
    XoTable* taken = open("TAKEN", XO_MODE_OUTPUT);
    XoTable* left = open("READONLY", XO_MODE_READ);
    XoTable* back = open("BACK", XO_MODE_OUTPUT);
    ASSERT_TRUE(taken != nullptr && left != nullptr && back != nullptr);
    const int32_t ids[3] = {qovVeosId(14, 0), qovVeosId(14, 1), qovVeosId(14, 2)};
    XoTable* tables[3] = {taken, left, back};
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(rec.ops->table(&rec, tables[i], nullptr, 6, ids[i], 0), QOV_OK);
    int32_t st = -1;
    ASSERT_EQ(rec.ops->outputState(&rec, back, &st), QOV_OK);
    EXPECT_EQ(st, QOVG_BRIDGE_OUT_HANDED);
    ASSERT_EQ(rec.ops->dropOutput(&rec, back), QOV_OK);
    EXPECT_EQ(rec.ops->dropOutput(&rec, back), QOV_S_BADARG) << "given back twice";
    performance(1, 1);
    ASSERT_EQ(postList({L"n1", L"head"}), QOV_OK);
    QovGridChannel* ch = nullptr;
    ASSERT_EQ(start(&ch), QOV_OK);
    const std::string spool = spoolOf(launcher.env);
    ASSERT_FALSE(spool.empty());
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVVEOS_SPOOL", spool.c_str()), QOV_OK);
    GridFunctionSlots table{};
    NodeWriter nodes;
    for (int32_t i = 0; i < 2; ++i) {
        nodes.write(k.h, &table, 1, ids[i], {});
        nodes.write(k.h, &table, 0, ids[i], {static_cast<double>(i + 1)});
    }
    /* the output given back is never ended by any node: the receive does not wait for it */
    EXPECT_EQ(rec.ops->receiveOutput(&rec, 0), QOV_S_FAILED);
    const int32_t want[3] = {QOVG_BRIDGE_OUT_TAKEN, QOVG_BRIDGE_OUT_LEFT, QOVG_BRIDGE_OUT_UNKNOWN};
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(rec.ops->outputState(&rec, tables[i], &st), QOV_OK);
        EXPECT_EQ(st, want[i]) << "table " << i;
    }
    EXPECT_EQ(rec.ops->outputState(&rec, nullptr, &st), QOV_S_BADARG);
    /* the client closes what the bridge left or was given back; the taken table holds its row */
    EXPECT_EQ(xoclose(left, 0), XO_OK);
    EXPECT_EQ(xoclose(back, 0), XO_OK);
    XoTable* read = open("TAKEN", XO_MODE_READ);
    ASSERT_NE(read, nullptr);
    int32_t rows = 0;
    while (xybyget(read) == XO_OK) ++rows;
    xoclose(read, 0);
    EXPECT_EQ(rows, 1);
    xhldas2("CLIENT");
    if (started == XO_OK) qovh_tables_end();
    fs::remove_all(dir);
}

/*
** A receive that names its table takes that output only, even when the
** nodes ended another: the other keeps its rows out of its table until its
** own receive, or, when its closing word says a Captain failed, is given
** back and closed by the client without them. A table not waiting (never
** handed, taken already, given back) is refused and nothing is taken.
*/
TEST_F(GridBridge, AReceiveNamingATableTakesOnlyThatOutput) {
    namespace fs = std::filesystem;
    const XoStatus started = qovh_tables_start(k.h);
    ASSERT_TRUE(started == XO_OK || started == XO_S_MODE);
    char tmpl[] = "/tmp/bridgenamed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(xhlasn2("CLIENT", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
    auto open = [](const char* member, int32_t mode) {
        XoTable* t = nullptr;
        const XoOpenBlock ob = xoDataOpenBlock("CLIENT", 6, member, std::strlen(member), mode);
        EXPECT_EQ(xoopen(&t, &ob), XO_OK);
        return t;
    };
    auto rowsOf = [&open](const char* member) {
        XoTable* t = open(member, XO_MODE_READ);
        int32_t n = 0;
        while (t != nullptr && xybyget(t) == XO_OK) ++n;
        if (t != nullptr) xoclose(t, 0);
        return n;
    };
    GridFunctionSlots table{};
    NodeWriter nodes;
    struct Case {
        const char* what;
        bool secondWhole; /* the second table's closing word says every Captain ended it */
        int32_t secondRows;
    };
    const Case cases[] = {
        {"the second table's word says it is whole", true, 2},
        {"a Captain failed before the second table's word", false, 0},
    };
    const int32_t first = qovVeosId(3, 0), second = qovVeosId(15, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
        const std::string a = std::string("A") + (c.secondWhole ? "1" : "2");
        const std::string b = std::string("B") + (c.secondWhole ? "1" : "2");
        XoTable* ta = open(a.c_str(), XO_MODE_OUTPUT);
        XoTable* tb = open(b.c_str(), XO_MODE_OUTPUT);
        ASSERT_TRUE(ta != nullptr && tb != nullptr);
        ASSERT_EQ(rec.ops->table(&rec, ta, nullptr, 6, first, 0), QOV_OK);
        ASSERT_EQ(rec.ops->table(&rec, tb, nullptr, 6, second, 0), QOV_OK);
        performance(1, 1);
        ASSERT_EQ(postList({L"n1", L"head"}), QOV_OK);
        QovGridChannel* ch = nullptr;
        ASSERT_EQ(start(&ch), QOV_OK);
        const std::string spool = spoolOf(launcher.env);
        ASSERT_FALSE(spool.empty());
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVVEOS_SPOOL", spool.c_str()), QOV_OK);
        for (const int32_t id : {first, second}) {
            nodes.write(k.h, &table, 1, id, {});
            nodes.write(k.h, &table, 0, id, {1, 2});
        }
        EXPECT_EQ(rec.ops->receiveOutput(&rec, qovVeosId(4, 0)), QOV_S_BADARG) << "an output never handed";
        EXPECT_EQ(rec.ops->receiveOutput(&rec, -1), QOV_S_BADARG);
        ASSERT_EQ(rec.ops->receiveOutput(&rec, first), QOV_OK);
        int32_t st = -1;
        ASSERT_EQ(rec.ops->outputState(&rec, ta, &st), QOV_OK);
        EXPECT_EQ(st, QOVG_BRIDGE_OUT_TAKEN);
        ASSERT_EQ(rec.ops->outputState(&rec, tb, &st), QOV_OK);
        EXPECT_EQ(st, QOVG_BRIDGE_OUT_HANDED) << "the other table was taken before its word was read";
        EXPECT_EQ(rec.ops->receiveOutput(&rec, first), QOV_S_BADARG) << "taken twice";
        if (c.secondWhole) {
            EXPECT_EQ(rec.ops->receiveOutput(&rec, second), QOV_OK);
        } else {
            EXPECT_EQ(rec.ops->dropOutput(&rec, tb), QOV_OK);
            EXPECT_EQ(rec.ops->receiveOutput(&rec, second), QOV_S_BADARG) << "a table given back";
            EXPECT_EQ(xoclose(tb, 0), XO_OK);
        }
        EXPECT_EQ(rowsOf(a.c_str()), 2);
        EXPECT_EQ(rowsOf(b.c_str()), c.secondRows);
    }
    xhldas2("CLIENT");
    if (started == XO_OK) qovh_tables_end();
    fs::remove_all(dir);
}

/*
** A node killed outright writes no mark that it went: once the launcher
** knows the job is gone the receive ends with its message instead of
** waiting out the job's limit; what the nodes ended before is still taken.
*/
TEST_F(GridBridge, AReceiveEndsWhenTheJobIsGoneAndStillTakesWhatWasEnded) {
    namespace fs = std::filesystem;
    const XoStatus started = qovh_tables_start(k.h);
    ASSERT_TRUE(started == XO_OK || started == XO_S_MODE);
    char tmpl[] = "/tmp/bridgegone-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(xhlasn2("CLIENT", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
    /* without the job's end the wait would run into this limit and say so instead */
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVMPI_MAXRUNTIME", "20"), QOV_OK);
    GridFunctionSlots table{};
    NodeWriter nodes;
    const std::wstring goneText = L"The grid job ended before its nodes finished the tables they were writing";
    for (const bool captainEnded : {false, true}) {
        SCOPED_TRACE(captainEnded ? "every node ended the table" : "the Captain was killed before it ended");
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
        k.captured.lines.clear();
        const char* member = captainEnded ? "WHOLE" : "CUT";
        XoTable* out = nullptr;
        const XoOpenBlock ob = xoDataOpenBlock("CLIENT", 6, member, std::strlen(member), XO_MODE_OUTPUT);
        ASSERT_EQ(xoopen(&out, &ob), XO_OK);
        ASSERT_EQ(rec.ops->table(&rec, out, nullptr, 6, qovVeosId(14, 0), 0), QOV_OK);
        performance(1, 1);
        ASSERT_EQ(postList({L"n1", L"head"}), QOV_OK);
        QovGridChannel* ch = nullptr;
        launcher.gone = false;
        ASSERT_EQ(start(&ch), QOV_OK);
        const std::string spool = spoolOf(launcher.env);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVVEOS_SPOOL", spool.c_str()), QOV_OK);
        nodes.write(k.h, &table, 1, qovVeosId(14, 0), {});
        /* a Captain killed outright never releases its component: no member, no mark */
        if (captainEnded) nodes.write(k.h, &table, 0, qovVeosId(14, 0), {7});
        launcher.gone = true;
        bool told = false;
        const QovStatus st = rec.ops->receiveOutput(&rec, 0);
        for (const qovt::Line& l : k.captured.lines) told = told || l.text.find(goneText) != std::wstring::npos;
        if (captainEnded) {
            EXPECT_EQ(st, QOV_OK);
            EXPECT_FALSE(told);
            continue;
        }
        EXPECT_EQ(st, QOV_S_FAILED);
        EXPECT_TRUE(told) << "the receive did not say the job is gone";
        int32_t state = -1;
        ASSERT_EQ(rec.ops->outputState(&rec, out, &state), QOV_OK);
        EXPECT_EQ(state, QOVG_BRIDGE_OUT_HANDED) << "an output not taken stays the client's";
        EXPECT_EQ(xoclose(out, 0), XO_OK);
    }
    xhldas2("CLIENT");
    if (started == XO_OK) qovh_tables_end();
    fs::remove_all(dir);
}

}  // namespace
