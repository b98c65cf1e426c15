/*
** The clean-up of the grid node: a null address or a cleared record is
** left alone.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

TEST(NodeCleanUp, ANullAddressOrAClearedRecordIsLeftAlone) {
    CleanupGeneral(nullptr);
    CleanupCaptain(nullptr);
    GeneralNode* g = nullptr;
    CaptainNode* c = nullptr;
    CleanupGeneral(&g);
    CleanupCaptain(&c);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(c, nullptr);
    /* a node set up and cleaned once is cleaned no more */
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
    g = static_cast<GeneralNode*>(pool->alloc(pool, sizeof(GeneralNode), QOV_ALLOC_ZERO));
    g->node = static_cast<NodeState*>(pool->alloc(pool, sizeof(NodeState), QOV_ALLOC_ZERO));
    g->node->base.pool = pool;
    QOVJournalParams jp{};
    jp.pool = pool;
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &g->node->taskJnl), QOV_OK);
    CleanupGeneral(&g);
    EXPECT_EQ(g, nullptr) << "the caller's pointer is cleared";
    CleanupGeneral(&g);
}

}  // namespace
