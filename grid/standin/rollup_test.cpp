/*
** Tests of the roll-up driver on a node with the real loader, runtime and
** compiler: a roll-up method that ranks values, run over a node priced by
** two threads, sees each horizon's values of all market states sorted with
** ranks 1..m and writes its outputs to each state's row; a run without the
** node's roll-up shape is refused.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/standin/standin.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"

namespace {

// The method tables are arrays of untyped pointers, so an entry must be cast to its exact
// signature before a call. The compiler cannot detect a mismatch: a signature changed in the
// runtime must be changed here by hand.
typedef void** (*RuntimeOfFn)(void**);
typedef CmpExecutor* (*CreateFn)(void**, DvxCreateParams*);
typedef void (*DestroyFn)(CmpExecutor*);
typedef QovStatus (*InstallFn)(CmpExecutor*, int32_t, const CmpInstallOptions*);

// The order is the column order of every node row in these tests: PL at offset 0, RANK at 1,
// LOWEST at 2.
const char kOutVars[3][33] = {"PL", "RANK", "LOWEST"};
const RollupClassVar kClasses[1] = {{"REGION", 0, 6}};
const int32_t kKeyAt[1] = {-1};

/* A Captain of two pricing threads with a two-slot roll-up executor over one cube of two horizons. */
struct RollupNode : pricingsetup::Captain {
    RollupCube cube{2, 0, 3};
    // The run shape points at the cube member beside it, and the constructor stores the shape's
    // own address in the node, so a RollupNode must stay where it was built.
    RollupRun shape{2, kOutVars, 3, &cube, 1, 2, 3, 0};
    void** runtime = nullptr;
    CmpExecutor* x = nullptr;
    const DvxApi* api = nullptr;

    // Rewrites the roll-up entries of an environment store so that they name RU1, imports the
    // image, then creates the executor. If the compiler or the method instance did not load, it
    // returns early with x still null, which is why each test asserts x before going on.
    RollupNode() : Captain(2) {
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        /* the loader's list of roll-up methods names RU1 */
        qovt::StoreNode root = ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {});
        qovt::MethodDesc ru;
        ru.name = "RU1";
        ru.kind = 21;
        const int32_t v = qovt::VersionDesc{}.version;
        for (qovt::StoreNode& child : root.children) {
            if (child.name == qovt::methodsMemberName(qovt::MethodMember::ROLLUP))
                child.bytes = qovt::writeMethods(qovt::MethodMember::ROLLUP, {ru}, v).bytes;
            if (child.name == qovt::argsMemberName(qovt::MethodMember::ROLLUP))
                child.bytes = qovt::writeMethodArgs({ru}).bytes;
        }
        root.item(L"METHOD_RU1", qovt::writeMethodSource(k.h, {"method RU1 kind=rollup;", "endmethod;"}, v));
        image = qovt::storeImage(k.h, root);
        EXPECT_EQ(rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
        ns.compiler = k.h->qovExtensionLoad(k.h, L"dorvex", 6, ns.taskJnl, nullptr);
        EXPECT_NE(ns.compiler, nullptr);
        if (ns.compiler == nullptr || ns.methodInstance == nullptr) return;
        api = reinterpret_cast<DorvexExt*>(ns.compiler)->api;
        runtime = reinterpret_cast<RuntimeOfFn>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL])(ns.methodInstance);
        runtime[QRI_W_NODE] = &ns;
        ns.rollupRun = &shape;
        DvxCreateParams p{};
        // Two slots match the two pricing threads; the driver refuses a run with more threads than
        // this.
        p.slotCount = 2;
        x = reinterpret_cast<CreateFn>(runtime[QRI_CREATECMPEXECUTOR])(runtime, &p);
        const CmpInstallOptions o{12, 8};
        EXPECT_EQ(reinterpret_cast<InstallFn>(runtime[QRI_INSTALLFUNCS])(x, CMPE_KIND_ROLLUP, &o), QOV_OK);
    }
    // The executor goes first, while the runtime still has its node, and both steps run before the
    // base class takes the node down. The null checks cover a constructor that returned early.
    ~RollupNode() {
        if (x != nullptr) reinterpret_cast<DestroyFn>(runtime[QRI_DESTROYCMPEXECUTOR])(x);
        if (runtime != nullptr) runtime[QRI_W_NODE] = nullptr;
    }
    // Each stage runs only if the one before it succeeded, so st keeps the first failure. On
    // failure the compiler's error text and journal are printed before the method is looked up by
    // name.
    MethodSpec compile(const std::string& text, const char* name) {
        MethodSpec m{};
        QovStatus st = api->pushText(x->compiler, text.data(), static_cast<int64_t>(text.size()));
        if (st == QOV_OK) st = api->parse(x->compiler);
        if (st == QOV_OK) st = api->allocate(x->compiler);
        if (st == QOV_OK) st = api->generate(x->compiler, nullptr, 0, 0);
        char error[512] = {};
        int32_t line = 0, col = 0;
        if (st != QOV_OK) api->lastError(x->compiler, &line, &col, error, sizeof error);
        if (QOVJournal* j = st != QOV_OK ? api->compileJournal(x->compiler) : nullptr)
            for (int64_t i = 0; i < j->lineCount(j); ++i) {
                int32_t level = 0;
                const QOVChar* t = nullptr;
                int64_t len = 0;
                j->lineAt(j, i, &level, &t, &len);
                // Journal text is wide and comes with a length; each character is cut to one byte,
                // so only plain ASCII stays readable.
                for (int64_t c = 0; c < len; ++c) fputc(static_cast<char>(t[c]), stderr);
                fputc('\n', stderr);
            }
        EXPECT_EQ(st, QOV_OK) << error;
        snprintf(m.name, sizeof m.name, "%s", name);
        m.kind = 21;
        m.compiled = api->methodByName(x->compiler, name, static_cast<int64_t>(strlen(name)));
        EXPECT_NE(m.compiled, nullptr);
        return m;
    }
};

// The method overwrites PL with the highest value while later states still have to run. By the
// time thread 1 reaches horizon 2, thread 0's PL values 7 and 4 have both become 9, so the
// expected LOWEST of 4 holds only if ranking uses values gathered before the first run.
TEST(RollupDriver, RankedValuesOfANodePricedByTwoThreadsAreSortedWithRanksOneToMPerHorizon) {
    RollupNode n;
    ASSERT_NE(n.x, nullptr);
    MethodSpec m = n.compile("array sorted[3];\n"
                             "method RU1; _rollup_.getRankedValues('PL', ., sorted, rank);\n"
                             "  _rollup_.setValue('RANK', rank); _rollup_.setValue('LOWEST', sorted[1]);\n"
                             "  _rollup_.setValue('PL', sorted[3]); endmethod;\n",
                             "RU1");
    /* node 1 (node 0 is another's): thread 0 priced states 1-2, thread 1 state 3; rows of PL, RANK, LOWEST */
    double t0n1[2 * 2 * 3] = {5, 0, 0, 3, 0, 0, /* horizon 2 */ 7, 0, 0, 4, 0, 0};
    // Thread 1 has one row per horizon, so its horizon 2 starts at (1 * 1 + 0) * 3 = 3, whereas
    // thread 0 with two rows starts it at (1 * 2 + 0) * 3 = 6.
    double t1n1[2 * 1 * 3] = {1, 0, 0, /* horizon 2 */ 9, 0, 0};
    double other[12] = {};
    // Blocks are indexed by node number, so node 1 picks the second entry. Both threads share the
    // block of node 0, which shows any write to the wrong node.
    double* n0[2] = {other, t0n1};
    double* n1[2] = {other, t1n1};
    const int32_t s0[1] = {2}, s1[1] = {1};
    const RollupThreadStore stores[2] = {{s0, n0, 2}, {s1, n1, 1}};
    const RollupThreads threads{stores, 2};
    // Six bytes without a terminator, matching the length 6 in kClasses.
    uint8_t key[6] = {'E', 'U', 'R', 'O', 'P', 'E'};
    const double base[3] = {0, 0, 0};
    RollupNodeCtx node{};
    node.outVarNames = kOutVars;
    node.outVarCount = 3;
    node.levelClass = -1;
    node.inputClass = -1;
    node.keyPositions = kKeyAt;
    node.classVars = kClasses;
    node.classCount = 1;
    node.node = 1;
    node.nodeKey = key;
    node.outVar = 1;
    node.baseValues = base;
    const RollupDriveNode nodes[1] = {{&node, &m, 0}};
    // One context per thread: the driver copies the node into each and moves the output row in the
    // copy, leaving node itself unchanged.
    RollupNodeCtx slots[2];
    ASSERT_EQ(executeHierarchicalRollup(&n.ns, n.runtime, n.x, &threads, nodes, 1, slots), QOV_OK) << n.taskLines();
    /* horizon 1 sorts 1, 3, 5 and horizon 2 sorts 4, 7, 9: each state's rank, the lowest and the highest */
    const double want0[12] = {5, 3, 1, 5, 2, 1, /* horizon 2 */ 9, 2, 4, 9, 1, 4};
    // State 3 holds 1 in horizon 1, rank 1 of 1, 3, 5, and 9 in horizon 2, rank 3 of 4, 7, 9.
    const double want1[6] = {5, 1, 1, /* horizon 2 */ 9, 3, 4};
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(t0n1[i], want0[i]) << "thread 0, value " << i;
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(t1n1[i], want1[i]) << "thread 1, value " << i;
    for (double v : other) EXPECT_EQ(v, 0.0) << "another node's rows stay as they were";
    /* after the finish the node's ranked values are no longer handed out */
    RuntimeCtx* rc = reinterpret_cast<RuntimeCtx* (*)(CmpExecutor*, int32_t)>(n.runtime[123])(n.x, 0);
    EXPECT_EQ(rc->forcedHier, nullptr);
    // A fresh copy is needed because the driver left this slot's output pointer at the last row it
    // ran.
    slots[0] = node;
    double row[3] = {0, 0, 0};
    slots[0].nodeValues = row;
    rc->forcedHier = &slots[0];
    DvxExec* e = n.api->slotHandle(n.x->compiler, 0);
    // Runs the method directly, without the driver's ranking start, so no ranked values are
    // prepared for it.
    ASSERT_EQ(reinterpret_cast<QovStatus (*)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t)>(
                  n.runtime[QRI_RUNMETHOD])(n.x, e, &m, DVX_BLOCK_MAIN, nullptr, 0),
              QOV_OK);
    // slots is destroyed before the fixture, so the runtime must not keep a pointer into it.
    rc->forcedHier = nullptr;
    // LOWEST began as 0, so a NaN here was written by the run: the sorted array held missing
    // values.
    EXPECT_TRUE(std::isnan(row[2])) << row[2];
}

TEST(RollupDriver, ARunWithoutTheNodesRollupShapeOrWithMoreThreadsThanSlotsIsRefused) {
    RollupNode n;
    ASSERT_NE(n.x, nullptr);
    const int32_t s[1] = {1};
    // The null block is never read, since both calls are refused before any node runs.
    double* blocks[1] = {nullptr};
    const RollupThreadStore stores[3] = {{s, blocks, 1}, {s, blocks, 1}, {s, blocks, 1}};
    RollupNodeCtx slots[3];
    const RollupThreads three{stores, 3};
    // With a count of 0 a null node list passes the argument check, so the refusal comes from
    // three threads meeting two slots.
    EXPECT_EQ(executeHierarchicalRollup(&n.ns, n.runtime, n.x, &three, nullptr, 0, slots), QOV_S_UNSUPPORTED);
    EXPECT_NE(n.taskLines().find("more pricing threads than execution slots"), std::string::npos) << n.taskLines();
    n.ns.rollupRun = nullptr;
    // Two threads fit the slots, leaving the removed run shape as the only cause of refusal. Its
    // message differs from the earlier one, so text already in the journal cannot satisfy the
    // search.
    const RollupThreads two{stores, 2};
    EXPECT_EQ(executeHierarchicalRollup(&n.ns, n.runtime, n.x, &two, nullptr, 0, slots), QOV_S_UNSUPPORTED);
    EXPECT_NE(n.taskLines().find("without its program or run shape"), std::string::npos) << n.taskLines();
}

}  // namespace
