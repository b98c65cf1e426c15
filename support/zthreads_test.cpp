/*
** Tests of the thread-count options and statement helpers on the real
** supervisor: host options, macro variables and the kernel settings.
*/
#include "zthreads.h"

#include <cmath>

#include "host/supervisor/supstate.h"
#include "zproc_test.h"

namespace {

class ZThreadsTest : public ProcTest {
protected:
    void setCpuCount(int32_t n) {
        ASSERT_EQ(k.h->qovNameValueSet(k.h, L"host.cpucount", 13, QOV_NV_SET, QOV_NV_INT32, &n, sizeof n,
                                       nullptr, nullptr), QOV_OK);
    }
    void option(const char* name, const char* value) {
        ASSERT_TRUE(qovs::setOptionText(s(), name, value, false)) << name;
    }
    void macro(const char* name, double v) { ASSERT_EQ(xjsympn(nullptr, name, -1, v, 0, 0), 0u) << name; }
};

ZStmtOption performOption(uint8_t f1, uint8_t f2, ZStmtValue* v) {
    ZStmtOption o{};
    std::memcpy(o.name, "PERFORM ", 8);
    o.flags1 = f1;
    o.flags2 = f2;
    o.value = v;
    return o;
}

TEST_F(ZThreadsTest, WithoutPerformTheHostOptionsRule) {
    option("THREADS", "0");
    option("CPUCOUNT", "6");
    setCpuCount(12);
    ZStmtOption other{};
    std::memcpy(other.name, "PERFORX ", 8);   /* differs in the 7th character */
    ZThreading t;
    std::memset(&t, 0x5a, sizeof t);
    zperform(&other, &t);
    EXPECT_EQ(t.perform, nullptr);
    EXPECT_EQ(t.threadsOn, 0);
    EXPECT_EQ(t.threads, 6);
    EXPECT_EQ(t.hostCpuCount, 12);
    EXPECT_EQ(t.flag1 | t.flag2 | t.flag3 | t.flag4 | t.flag5, 0);

    uint8_t on = 9;
    int32_t count = 0;
    option("THREADS", "1");
    EXPECT_EQ(zquerythreads(&on, &count), 6);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(count, 6);
}

TEST_F(ZThreadsTest, PerformFlagsAndThreadCount) {
    option("THREADS", "1");
    option("CPUCOUNT", "3");
    setCpuCount(0);   /* 0 counts as 1 */
    ZStmtValue v{1, {}, 7.9};
    struct Case {
        uint8_t f1, f2;
        bool value;
        uint8_t on;
        int32_t threads;
        uint8_t flags[5];
    };
    const Case cases[] = {
        {0x40 | 0x20, 0, false, 0, 3, {0, 0, 0, 0, 0}},           /* on and off: off */
        {0x40 | 0x10 | 0x02, 0x40, true, 1, 1, {1, 1, 1, 0, 0}},  /* 0x10 wins over the value */
        {0x08 | 0x02 | 0x01, 0x80, true, 1, 1024, {1, 0, 0, 1, 0}},
        {0x04, 0x20, true, 1, 1, {0, 0, 0, 0, 1}},                /* the host CPU count */
        {0, 0, true, 1, 7, {0, 0, 0, 0, 0}},                      /* the value, truncated */
        {0, 0, false, 1, 3, {0, 0, 0, 0, 0}},                     /* as zquerythreads left it */
    };
    for (const Case& c : cases) {
        ZStmtOption p = performOption(c.f1, c.f2, c.value ? &v : nullptr);
        ZThreading t{};
        zperform(&p, &t);
        EXPECT_EQ(t.perform, &p);
        EXPECT_EQ(t.threadsOn, c.on) << int(c.f1);
        EXPECT_EQ(t.threads, c.threads) << int(c.f1);
        const uint8_t got[5] = {t.flag1, t.flag2, t.flag3, t.flag4, t.flag5};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], c.flags[i]) << "flag " << i + 1 << " of " << int(c.f1);
    }
    EXPECT_TRUE(messages(ZPERF_MSG_SET, ZPERF_MSG_TWICE).empty());

    /* Two PERFORM options: the last one is used and the second is reported. */
    ZStmtOption second = performOption(0x10, 0, nullptr);
    ZStmtOption first = performOption(0x08, 0, nullptr);
    first.next = &second;
    ZThreading t{};
    zperform(&first, &t);
    EXPECT_EQ(t.perform, &second);
    EXPECT_EQ(t.threads, 1);
    EXPECT_EQ(messages(ZPERF_MSG_SET, ZPERF_MSG_TWICE).size(), 1u);
}

TEST_F(ZThreadsTest, TestSwitchTakesTheStrongerOfGeneralAndNamed) {
    EXPECT_EQ(ztestthread("PRICE", 5), -1);
    macro("_testthreadPRICE", 0);
    EXPECT_EQ(ztestthread("PRICE", 5), 0);            /* only the named switch, 0 */
    macro("_testthread", 0);
    macro("_testthreadPRICE", 1);
    EXPECT_EQ(ztestthread("PRICE", 5), 1);
    EXPECT_EQ(ztestthread("PRICEX", 5), 1);           /* the length counts, not the terminator */
    EXPECT_EQ(ztestthread(nullptr, 0), 0);
    macro("_testthread", 3);
    macro("_testthreadPRICE", 0);
    EXPECT_EQ(ztestthread("PRICE", 5), 1);            /* the named 0 is smaller */
    macro("_testthread", std::nan(""));
    EXPECT_EQ(ztestthread(nullptr, 0), -1);           /* missing */
    /* A name that cannot make a macro variable name. */
    EXPECT_EQ(ztestthread("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26), -1);
}

TEST_F(ZThreadsTest, NthNameOfANameList) {
    QovpNameBlock a{}, b{};
    auto put = [](QovpNameBlock& blk, const char* name) {
        size_t n = std::strlen(name);
        blk.names[blk.used] = static_cast<uint8_t>(n);
        std::memcpy(&blk.names[blk.used + 1], name, n);
        blk.used += static_cast<int64_t>(n) + 1;
    };
    put(a, "ALPHA");
    put(a, "BE");
    a.lastIndex = 1;
    a.next = &b;
    put(b, "GAMMA");
    put(b, "D");
    b.firstIndex = 2;
    b.lastIndex = 3;
    const char* expect[] = {"ALPHA", "BE", "GAMMA", "D"};
    for (int64_t i = 0; i < 4; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        ASSERT_EQ(zgetnmr(&a, i, &name, &len), 0) << i;
        EXPECT_EQ(std::string(name, static_cast<size_t>(len)), expect[i]);
    }
    const char* name = nullptr;
    int32_t len = 0;
    EXPECT_EQ(zgetnmr(&a, 4, &name, &len), 1);
    EXPECT_EQ(zgetnmr(&a, -1, &name, &len), 1);
    /* A block claiming more names than it holds. */
    b.lastIndex = 9;
    EXPECT_EQ(zgetnmr(&a, 7, &name, &len), 1);
}

TEST_F(ZThreadsTest, FormatSplitNeverLeavesMinusOne) {
    struct Case {
        const char* fmt;
        const char* name;
        int32_t width, decimals;
    };
    const Case cases[] = {
        {"COMMA12.2", "COMMA", 12, 2}, {"DATE9.", "DATE", 9, 0}, {"$CHAR", "$CHAR", 0, 0},
        {"YYMMDD10.", "YYMMDD", 10, 0}, {"F.3", "F", 0, 3}, {"", " ", 0, 0},
    };
    for (const Case& c : cases) {
        XoVarDesc d{};
        d.formatWidth = -1;
        d.formatDecimals = -1;
        ASSERT_EQ(zputfmt(&d, c.fmt), 0);
        EXPECT_EQ(std::string(d.format, static_cast<size_t>(d.formatLen)), c.name) << c.fmt;
        EXPECT_EQ(d.formatWidth, c.width) << c.fmt;
        EXPECT_EQ(d.formatDecimals, c.decimals) << c.fmt;
    }
    XoVarDesc d{};
    EXPECT_EQ(zputfmt(&d, nullptr), 1);
    /* A text the splitter refuses leaves the descriptor as it was. */
    d.formatWidth = 7;
    EXPECT_EQ(zputfmt(&d, "COMMA12.2;x"), 1);
    EXPECT_EQ(d.format, nullptr);
    EXPECT_EQ(d.formatWidth, 7);
}

}  // namespace
