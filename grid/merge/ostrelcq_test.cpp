/*
** The set-up of the run's class-variable levels: made once on the compute
** object, kept by a second call, cleaned with the compute object, and a
** failure refused with a journal line.
*/
#include "grid/merge/ostrelcq.h"

#include <gtest/gtest.h>

#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

struct Captain {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    NodeState ns{};
    QovrskPrivate q{};
    NameInfo vars[2]{};
    Captain() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"CaptainErrJnl", &jnl);
        ns.errJnl = jnl;
        ns.options.runType = OSTREL_TASK_QUERY;
        q.host = k.h;
        for (NameInfo& v : vars) memset(v.name, ' ', 32);
        vars[0].kind = 1;
        vars[0].attr[0] = 8;
        vars[1].attr[0] = 3;
        vars[1].attr[1] = 8;
    }
    ~Captain() {
        qovrskccClean(q.ccvars);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

TEST(SetupCCRezu, TwiceMakesOneObjectAndAFailureIsRefusedWithAJournalLine) {
    Captain c;
    ASSERT_EQ(SetupCCRezu(&c.ns, &c.q, c.pool, c.vars, 1, 1, 0), QOV_OK);
    CCVarLevels* first = c.q.ccvars;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->positionK, 1);
    EXPECT_EQ(first->K, 2) << "the cubes' class variable and one further query class variable";
    const double x = 2.5;
    EXPECT_EQ(qovrskccMerge(first, 0, &x, 0, 0), 0);
    ASSERT_EQ(SetupCCRezu(&c.ns, &c.q, c.pool, c.vars, 1, 1, 0), QOV_OK);
    EXPECT_EQ(c.q.ccvars, first);
    EXPECT_EQ(qovrskccGetNumLevels(c.q.ccvars, 0), 1) << "the levels stay";
    EXPECT_EQ(c.jnl->lineCount(c.jnl), 0);

    Captain f;
    qovh_pool_fail_named(f.k.h, L"qovrskccvars", 1);
    EXPECT_EQ(SetupCCRezu(&f.ns, &f.q, f.pool, f.vars, 1, 1, 0), 0x803FC009u);
    qovh_pool_fail_named(f.k.h, L"qovrskccvars", 0);
    EXPECT_EQ(f.q.ccvars, nullptr);
    EXPECT_EQ(f.jnl->lineCount(f.jnl), 1);
    EXPECT_EQ(SetupCCRezu(&f.ns, &f.q, f.pool, f.vars, 1, 1, 0), QOV_OK) << "the next query tries again";
}

}  // namespace
