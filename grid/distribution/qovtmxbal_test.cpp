/*
** Transition-matrix balances on a grid of threads: three Captains of two
** pricing threads each, whose sums reach the client as row fractions in
** the stream's exact bytes; rows summing to nothing stay sums, missing
** values are left out, a Captain without an array sends none.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/distribution/qovtmxbal.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "testkit.h"

namespace {

std::mutex gOutLock;
std::string* gOut = nullptr;

QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t n) {
    std::lock_guard<std::mutex> l(gOutLock);
    gOut->append(static_cast<const char*>(buf), static_cast<size_t>(n));
    return QOV_OK;
}

/* The bytes the client expects, item by item. */
struct Stream {
    std::string bytes;
    Stream& i32(int32_t v) {
        bytes.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Stream& name(const std::string& s) {
        i32(static_cast<int32_t>(s.size()));
        bytes += s;
        return *this;
    }
    Stream& f64(std::initializer_list<double> v) {
        for (double d : v) bytes.append(reinterpret_cast<const char*>(&d), 8);
        return *this;
    }
};

struct Node {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
};

/* One matrix of a Captain: its states (the principal state apart) and per thread its balances (empty: none). */
struct Matrix {
    std::string name;
    std::vector<std::string> states;
    std::vector<std::vector<double>> threads;
};

struct TmxBalances : ::testing::Test {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    std::string out;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<int32_t> active{0, 1, 2};
    /* what the runtimes' matrices point at (a vector's move keeps its elements in place) */
    std::vector<std::unique_ptr<TmxSet>> sets;
    std::vector<std::vector<double>> arrays;
    std::vector<std::unique_ptr<double*[]>> tables;
    std::vector<std::unique_ptr<int32_t[]>> sizes;
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::unique_ptr<char*[]>> stateLists;
    static constexpr int32_t kCaptains = 3;
    static constexpr int32_t kThreads = 2;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, kCaptains);
        grid.t.clientWrite = clientWrite;
        gOut = &out;
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.activeCount = kCaptains;
            n->ns.isGeneral = r == kCaptains ? 1 : 0;
            n->ns.workers = cqtest::kWorkers;
            n->ns.options.threadsPerNode = kThreads;
            n->ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            n->cap.node = &n->ns;
            n->cap.isActive = 1;
            n->cap.activeList = active.data();
            n->gen.node = &n->ns;
            n->gen.activeList = active.data();
            nodes.push_back(std::move(n));
        }
        for (int32_t r = 0; r < kCaptains; ++r) ASSERT_EQ(SetupQovRskUtil(&node(r).cap), QOV_OK);
    }
    void TearDown() override {
        for (int32_t r = 0; r < kCaptains; ++r) runtime(r)[QRI_W_TMXLIST] = nullptr;
        for (auto& n : nodes) {
            NodeState& ns = n->ns;
            if (ns.methodInstance != nullptr) {
                auto* rec = reinterpret_cast<SefraneExtRec*>(ns.methodExtension);
                rec->DestroyInstance(ns.methodExtension, ns.methodInstance);
            }
            if (ns.methodExtension != nullptr) k.h->qovExtensionRelease(k.h, ns.methodExtension);
            ns.base.pool->destroy(ns.base.pool);
        }
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gOut = nullptr;
        Exported_QOVHandle = previous;
    }
    Node& node(int32_t r) { return *nodes[static_cast<size_t>(r)]; }
    void** runtime(int32_t r) {
        NodeState& ns = node(r).ns;
        auto of = reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL]);
        return of(ns.methodInstance);
    }
    char* text(const std::string& s, size_t room) {
        texts.push_back(std::make_unique<char[]>(room));
        memset(texts.back().get(), 0, room);
        memcpy(texts.back().get(), s.data(), s.size());
        return texts.back().get();
    }
    /* Captain r's runtime gets the matrices in list order, and the scenario count. */
    void give(int32_t r, const std::vector<Matrix>& ms, int32_t scenarios) {
        TmxSet* head = nullptr;
        for (size_t i = ms.size(); i-- > 0;) {
            const Matrix& m = ms[i];
            sets.push_back(std::make_unique<TmxSet>());
            TmxSet* s = sets.back().get();
            s->name = text(m.name, 33);
            s->states = static_cast<int32_t>(m.states.size());
            stateLists.push_back(std::make_unique<char*[]>(m.states.size()));
            s->stateNames = stateLists.back().get();
            for (size_t j = 0; j < m.states.size(); ++j) s->stateNames[j] = text(m.states[j], 33);
            tables.push_back(std::make_unique<double*[]>(kThreads));
            sizes.push_back(std::make_unique<int32_t[]>(kThreads));
            s->balanceTables = tables.back().get();
            s->balanceSizes = sizes.back().get();
            for (int32_t t = 0; t < kThreads; ++t) {
                const std::vector<double>& a = m.threads[static_cast<size_t>(t)];
                arrays.push_back(a);
                s->balanceTables[t] = a.empty() ? nullptr : arrays.back().data();
                s->balanceSizes[t] = static_cast<int32_t>(a.size());
            }
            s->next = head;
            head = s;
        }
        runtime(r)[QRI_W_TMXLIST] = head;
        memcpy(&runtime(r)[QRI_W_SCENCOUNT], &scenarios, 4);
    }
    std::vector<QovStatus> run() {
        return cqtest::run(
            grid, [&](int32_t r) { return CaptSendTmxBalanceData(&node(r).cap); },
            [&] { return GenSendTmxBalanceData(&node(kCaptains).gen); });
    }
};

TEST_F(TmxBalances, TwoThreadsOnThreeCaptainsReachTheClientAsRowFractionsOfTheirSum) {
    const double nan = std::nan("");
    /* MM: states A, B, _PRIN_; T2: state X, _PRIN_; one scenario */
    /* Captain 0's first thread has the shorter array: the longer one takes the sum */
    give(0, {{"MM", {"A", "B"}, {{1, 0, 0, 2}, {1, 0, 1, 0, 0, 0, 0, 0, 0}}},
             {"T2", {"X"}, {{3, 1, 0, 0}, {}}}}, 1);
    give(1, {{"MM", {"A", "B"}, {{0, 0, 1, 2, nan, 0, 0, 0, 0}, {}}},
             {"T2", {"X"}, {{}, {}}}}, 1);
    give(2, {{"MM", {"A", "B"}, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, -1}}},
             {"T2", {"X"}, {{1, 3, 0, 0}, {}}}}, 1);
    const std::vector<QovStatus> st = run();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    /*
    ** MM rows: A 2, 0, 2 of 4; B 4 (the missing cell left out) of 4; _PRIN_ sums to -1 and stays.
    ** T2 rows: X 4, 4 of 8; _PRIN_ sums to 0. Captain 1 has no T2 array and sends none.
    */
    Stream want;
    want.i32(2).i32(9).i32(3);
    want.name("MM").i32(3).name("A").name("B").name("_PRIN_");
    want.i32(9).f64({0.5, 0, 0.5, 1, 0, 0, 0, 0, -1});
    want.name("T2").i32(2).name("X").name("_PRIN_");
    want.i32(4).f64({0.5, 0.5, 0, 0});
    EXPECT_EQ(out, want.bytes);
    /* the threads' arrays are let go */
    for (int32_t r = 0; r < kCaptains; ++r)
        for (auto* s = static_cast<TmxSet*>(runtime(r)[QRI_W_TMXLIST]); s != nullptr; s = s->next)
            for (int32_t t = 0; t < kThreads; ++t) EXPECT_EQ(s->balanceTables[t], nullptr);
}

/*
** The Captains' side in a run of two stress scenarios with Captain 2 left
** out of the active list: the last active Captain (1) answers for all, the
** inactive Captain's matrices neither widen the shape nor add to the sums,
** each scenario's rows are fractions of their own sum, and a second
** exchange of the run finds the arrays let go and sends no values.
*/
TEST_F(TmxBalances, TheActiveCaptainsSendEachScenariosBlockOnceAndAnInactiveCaptainNothing) {
    active.resize(2);
    for (auto& n : nodes) n->ns.activeCount = 2;
    node(2).cap.isActive = 0;
    /* one state A and _PRIN_, two scenarios: blocks of 2 x 2 cells each */
    give(0, {{"MM", {"A"}, {{1, 1, 0, 2, 2, 0, 0, 0}, {1, 1, 0, 0, 0, 2, 0, 0}}}}, 2);
    give(1, {{"MM", {"A"}, {{0, 4, 0, 0, 4, 0, 0, 3}, {}}}}, 2);
    give(2, {{"MM", {"A", "B", "C"}, {std::vector<double>(32, 100.0), std::vector<double>(32, 100.0)}}}, 2);
    std::vector<QovStatus> st = run();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    /* sums 2 6 0 2 | 6 2 0 3: scenario 1's A row 2 and 6 of 8, scenario 2's 6 and 2; _PRIN_ rows all to itself */
    Stream want;
    want.i32(1).i32(8).i32(2);
    want.name("MM").i32(2).name("A").name("_PRIN_");
    want.i32(8).f64({0.25, 0.75, 0, 1, 0.75, 0.25, 0, 1});
    EXPECT_EQ(out, want.bytes);
    /* the inactive Captain keeps its arrays; the active ones let theirs go and a second exchange sends none */
    const auto* kept = static_cast<TmxSet*>(runtime(2)[QRI_W_TMXLIST]);
    EXPECT_NE(kept->balanceTables[0], nullptr);
    out.clear();
    st = run();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(out, Stream{}.i32(1).i32(0).i32(2).name("MM").i32(2).name("A").name("_PRIN_").i32(0).bytes);
}

TEST_F(TmxBalances, WithoutMatricesTheClientGetsThreeZerosAndNothingElse) {
    const std::vector<QovStatus> st = run();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(out, Stream{}.i32(0).i32(0).i32(0).bytes);
}

/*
** What the General takes from the Captains is checked against what the
** base Captain announced: a name over 32 characters, more states than
** announced, or more values than the longest array end the exchange with
** 0x803FC009 and a line, and every node comes back. The Captains here are
** scripted: each sends the stream a sound Captain sends for one matrix of
** two states (A and _PRIN_) and one scenario, but for the fault.
*/
TEST_F(TmxBalances, ACaptainsStreamBeyondWhatWasAnnouncedIsRefusedAndEveryNodeComesBack) {
    struct Case {
        const char* what;
        int32_t nameLength, states, values;   /* the base Captain's name and state count, Captain 1's value count */
    } const cases[] = {
        {"a name of 33 characters", 33, 2, 4},
        {"three states where two were announced", 2, 3, 4},
        {"five values where four were announced", 2, 2, 5},
    };
    QOVJournal* jnl = nullptr;
    ASSERT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"GeneralJnl", &jnl), QOV_OK);
    node(kCaptains).ns.taskJnl = jnl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.clear();
        const int64_t linesBefore = jnl->lineCount(jnl);
        GridFunctionSlots* t = ostrelTable();
        const int32_t G = kCaptains, base = kCaptains - 1;
        auto name = [&](const std::string& s) {
            ostrelSendInt(static_cast<int32_t>(s.size()), G);
            ostrel_MPI_Send(s.data(), static_cast<int32_t>(s.size()), t->typeChar, G, 0, t->commWorld);
        };
        const std::vector<double> values(8, 1.0);
        const std::vector<QovStatus> st = cqtest::run(
            grid,
            [&](int32_t r) {
                if (r == base) {
                    const int32_t head[4] = {1, 4, 2, 1};
                    ostrel_MPI_Send(head, 4, t->typeInt32, G, 0, t->commWorld);
                }
                if (ostrelCapAndGenSync(r, 0) != 0) return QOV_S_NOMEM;
                if (r == base) {
                    name(std::string(static_cast<size_t>(c.nameLength), 'M'));
                    ostrelSendInt(c.states, G);
                    for (int32_t i = 0; i < c.states; ++i) name(i + 1 < c.states ? "A" : "_PRIN_");
                }
                const int32_t n = r == 1 ? c.values : 4;
                ostrelSendInt(n, G);
                ostrel_MPI_Send(values.data(), n, t->typeDouble, G, 0, t->commWorld);
                return QOV_OK;
            },
            [&] { return GenSendTmxBalanceData(&node(kCaptains).gen); });
        EXPECT_EQ(st[kCaptains], 0x803FC009u);
        EXPECT_EQ(out.substr(0, 12), Stream{}.i32(1).i32(4).i32(2).bytes) << "the shape went to the client first";
        std::wstring lines;
        for (int64_t i = linesBefore; i < jnl->lineCount(jnl); ++i) {
            int32_t level = 0;
            const QOVChar* text = nullptr;
            int64_t len = 0;
            if (jnl->lineAt(jnl, i, &level, &text, &len) == QOV_OK) lines.append(text, static_cast<size_t>(len));
        }
        EXPECT_NE(lines.find(L"do not fit the 1 matrices of 4 values and 2 states announced"), std::wstring::npos);
        grid.q.clear();
    }
    node(kCaptains).ns.taskJnl = nullptr;
    jnl->destroy(jnl);
}

}  // namespace
