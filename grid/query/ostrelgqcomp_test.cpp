/*
** The computed-column options through the General's option loop and the
** Captains' on a grid of threads, every node with the real loader,
** runtime and compiler: adds, checks, updates and deletes answered to the
** client change every node's table alike where the Captains keep
** computed columns, and only the General's elsewhere.
*/
#include "grid/query/ostrelgqcomp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/merge/cqgrid_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "methods/sefraneslots.h"
#include "qovext.h"

namespace {

/* The client's stream as the General reads it, and what the General writes back. */
struct Client {
    std::string in, out;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void raw(const void* p, size_t n) { in.append(static_cast<const char*>(p), n); }
    void text(const char* t) {
        i32(static_cast<int32_t>(strlen(t)));
        raw(t, strlen(t));
    }
    /* A column's name-info record (name, kind, length, no text), then its body (-29). */
    void update(const char* name, bool numeric, int32_t length, const char* body) {
        record(name, numeric, length);
        text(body);
    }
    /* The same with the flag byte between them (-26, -28). */
    void column(const char* name, bool numeric, int32_t length, const char* body) {
        record(name, numeric, length);
        const uint8_t flag = 0;
        raw(&flag, 1);
        text(body);
    }
    void record(const char* name, bool numeric, int32_t length) {
        char n[32];
        memset(n, ' ', 32);
        memcpy(n, name, strlen(name));
        raw(n, 32);
        const uint8_t kind = numeric ? 1 : 0;
        raw(&kind, 1);
        const int32_t attr[5] = {length, 0, 0, 0, 0};
        raw(attr, 20);
        i32(0);
    }
    std::vector<int32_t> answers() const {
        std::vector<int32_t> v(out.size() / 4);
        if (!v.empty()) memcpy(v.data(), out.data(), v.size() * 4);
        return v;
    }
};
Client* gClient = nullptr;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t n) {
    gClient->out.append(static_cast<const char*>(buf), static_cast<size_t>(n));
    return QOV_OK;
}

/* One node: its state with the loader and an environment store imported. */
struct Node {
    NodeState ns{};
    CaptainNode c{};
    GeneralNode g{};
    GenStepContext ctx{};
    CpnQueryStep s{};
    QOVJournal* jnl = nullptr;
    const std::vector<uint8_t>& image;
    uint8_t channel = 0;
    Node(QOVHandle* h, int32_t rank, int32_t N, int32_t runType, bool byPosition, const std::vector<uint8_t>& store)
        : image(store) {
        QOVPoolParams pp{};
        ns.base.pool = h->qovPoolCreate(h, &pp, L"NodePool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"TaskJnl", &jnl);
        ns.taskJnl = ns.errJnl = jnl;
        ns.ownRank = rank;
        ns.generalRank = N;
        ns.captains = N;
        ns.baseCaptain = N - 1;
        ns.isGeneral = rank == N ? 1 : 0;
        ns.allStates = byPosition ? 1 : 0;
        ns.options.runType = runType;
        ns.options.threadsPerNode = 2;
        ns.options.maxHorizon = 360;
        if (ns.isGeneral != 0) ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        c.node = &ns;
        g.node = &ns;
        ctx.gen = &g;
        s.c = &c;
        s.byPosition = byPosition;
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        EXPECT_EQ(rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
    }
    ~Node() {
        QOVHandle* h = Exported_QOVHandle;
        ComputedColumnsRelease(&ns);
        if (ns.methodInstance != nullptr)
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
        if (ns.methodExtension != nullptr) h->qovExtensionRelease(h, ns.methodExtension);
        if (ns.compiler != nullptr) h->qovExtensionRelease(h, ns.compiler);
        jnl->destroy(jnl);
        ns.base.pool->destroy(ns.base.pool);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (int32_t i = 0; ns.computed != nullptr && i < ns.computed->count; ++i) {
            std::string n(ns.computed->desc[i].name, strnlen(ns.computed->desc[i].name, 32));
            v.push_back(n.substr(0, n.find_last_not_of(' ') + 1));
        }
        return v;
    }
    /* The numeric column i of a row evaluated now, laid out as the query code lays it out. */
    double value(int32_t i) {
        EXPECT_EQ(GenerateComputeProgram(&ns), QOV_OK);
        if (ns.options.runType == OSTREL_TASK_STRESS) {
            EXPECT_EQ(InitComputedColumnsStress(&ns), QOV_OK);
        }
        if (ns.computed->rowOffsets == nullptr) {
            ADD_FAILURE() << "no row layout";
            return -1;
        }
        std::vector<uint8_t> row(static_cast<size_t>(ns.computed->rowLength), 0);
        EXPECT_EQ(ComputeColumns(&ns, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, row.data()), QOV_OK);
        double v = 0;
        memcpy(&v, row.data() + ns.computed->rowOffsets[i], 8);
        return v;
    }
};

/* N Captains and the General on threads, sharing one kernel that finds the built extensions. */
struct CompGrid {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    std::vector<uint8_t> image;
    std::vector<std::unique_ptr<Node>> nodes;   /* the Captains, then the General */
    CompGrid(int32_t N, int32_t runType, bool byPosition) {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, N);
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        grid.t.clientWrite2 = clientWrite;
        image = qovt::storeImage(k.h, ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {}));
        for (int32_t r = 0; r <= N; ++r) nodes.push_back(std::make_unique<Node>(k.h, r, N, runType, byPosition, image));
    }
    ~CompGrid() {
        nodes.clear();
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        Exported_QOVHandle = previous;
    }
    Node& general() { return *nodes.back(); }
    /* The client's options through both loops up to the word that ends them. */
    std::vector<QovStatus> session(Client& client) {
        gClient = &client;
        auto st = cqtest::run(
            grid,
            [this](int32_t r) {
                int32_t word = 0;
                return CpnCheckQueryOpts(&nodes[static_cast<size_t>(r)]->s, &word);
            },
            [this] {
                int32_t follow = 0, force = 0, top = 0;
                return GenCheckQueryOpts(&general().ctx, &follow, &force, &top);
            });
        gClient = nullptr;
        return st;
    }
};

constexpr int32_t kFailed = static_cast<int32_t>(0x803FC009u);

/*
** Where the Captains keep computed columns (by position, or STRESS), every
** change reaches every node in the General's order, and each node ends
** with the same table and the same row; the client reads one answer per
** change. The update's index comes before its record: a Captain that read
** them the other way round would lose step with the General.
*/
TEST(ComputedColumnOptions, EveryChangeIsAnsweredAndReachesEveryNodeWhereCaptainsKeepColumns) {
    const struct {
        int32_t runType;
        bool byPosition;
    } grids[] = {{OSTREL_TASK_QUERY, true}, {OSTREL_TASK_STRESS, false}};
    for (const auto& gc : grids) {
        SCOPED_TRACE(gc.byPosition ? "by position" : "STRESS");
        CompGrid cg(2, gc.runType, gc.byPosition);
        Client client;
        client.i32(-26);
        client.i32(3);
        client.column("C1", true, 8, "C1 = 1");
        client.column("c1", true, 8, "c1 = 2");             /* the name in use, in other case */
        client.column("S", false, 5, "S = 'abc'");
        client.i32(-28);
        client.i32(2);
        client.column("C2", true, 8, "C2 = ");              /* does not compile */
        client.column("C2", true, 8, "C2 = C1 + 1");        /* compiles, is not kept */
        client.i32(-29);
        client.i32(0);
        client.update("C1", true, 8, "C1 = 7");
        client.i32(-29);
        client.i32(2);                                      /* two added columns: no index 2 */
        client.update("C3", true, 8, "C3 = 1");
        client.i32(-27);
        client.i32(3);
        client.text("nothere");
        client.text("s");
        client.text(std::string(40, 'X').c_str());          /* longer than any name: drained */
        client.i32(0);
        const auto st = cg.session(client);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the client's stream is read whole";
        EXPECT_EQ(client.answers(), (std::vector<int32_t>{0, 2, 0, kFailed, 0, 0, -1, -1, 0, -1}));
        for (auto& n : cg.nodes) {
            SCOPED_TRACE(n->ns.ownRank);
            EXPECT_EQ(n->names(), std::vector<std::string>{"C1"});
            EXPECT_EQ(n->value(0), 7.0);
        }
        EXPECT_EQ(cg.general().ctx.topValsRequested, 0);

        Client all;
        all.i32(-27);
        all.i32(0);
        all.i32(0);
        for (QovStatus s : cg.session(all)) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(all.answers(), std::vector<int32_t>{0});
        for (auto& n : cg.nodes) EXPECT_EQ(n->ns.computed->count, 0) << "node " << n->ns.ownRank;
    }
}

/* On cubes held by state outside STRESS runs the General alone keeps the columns: nothing but the tag goes out. */
TEST(ComputedColumnOptions, OnCubesHeldByStateOnlyTheGeneralKeepsTheColumns) {
    CompGrid cg(2, OSTREL_TASK_QUERY, false);
    Client client;
    client.i32(-26);
    client.i32(1);
    client.column("C1", true, 8, "C1 = 3");
    client.i32(0);
    for (QovStatus s : cg.session(client)) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.answers(), std::vector<int32_t>{0});
    EXPECT_EQ(cg.general().names(), std::vector<std::string>{"C1"});
    EXPECT_EQ(cg.general().value(0), 3.0);
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(cg.nodes[static_cast<size_t>(r)]->ns.computed, nullptr);
    const std::vector<std::string>& t = cg.grid.transcript;
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("bcast", 0) == 0; }), 2)
        << cg.grid.text();
}

/*
** A client whose stream ends inside a column fails the option on every
** node in step: the Captains still receive the option's shape whole, and
** no change is answered or kept.
*/
TEST(ComputedColumnOptions, AStreamThatEndsInsideAColumnEndsEveryNodeInStep) {
    CompGrid cg(2, OSTREL_TASK_QUERY, true);
    Client client;
    client.i32(-26);
    client.i32(2);
    client.column("C1", true, 8, "C1 = 1");
    client.in.resize(client.in.size() - 3);
    const auto st = cg.session(client);
    for (QovStatus s : st) EXPECT_EQ(s, TWVS1_CONTROLLED_STOP);
    EXPECT_TRUE(client.answers().empty());
    for (auto& n : cg.nodes) EXPECT_TRUE(n->names().empty()) << "node " << n->ns.ownRank;
}

}  // namespace
