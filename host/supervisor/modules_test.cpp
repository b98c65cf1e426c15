/*
** Tests of the module loader, the session block and the session locale:
** the grid bridge is a module of the host whose entry fills a bridge record,
** unknown modules and entries are refused, the session block is one per
** session with the session's pool, and the client messages of group 975
** carry the host's texts and levels.
*/
#include <cwchar>

#include "qov/grid.h"
#include "supfixture.h"

extern "C" void qovg_bridge_release(QovBridgeRec* rec);

TEST_F(SupervisorTest, ModuleLoaderFindsTheBridgeAndRefusesWhatIsNotThere) {
    void* m = nullptr;
    ASSERT_EQ(wiloadv("qovgbridge", -1, &m), QOV_OK);
    void* again = nullptr;
    ASSERT_EQ(wiloadv("qovgbridge", 10, &again), QOV_OK);
    EXPECT_EQ(again, m);
    void* fn = nullptr;
    ASSERT_EQ(viidb2g(m, "qovgbridge_entry", -1, &fn), QOV_OK);
    QovBridgeRec rec{};
    QovBridgeInit init{};
    init.procName = "TAVREL";
    init.procNameLen = 6;
    init.value130 = 130;
    ASSERT_EQ(reinterpret_cast<QovBridgeEntryFn>(fn)(&rec, &init), QOV_OK);
    EXPECT_EQ(rec.eyeCatcher, QOVG_BRIDGE_EYECATCHER);
    EXPECT_NE(rec.ops, nullptr);
    qovg_bridge_release(&rec);

    EXPECT_EQ(viidb2g(m, "no_such_entry", -1, &fn), QOVS_S_NONAME);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(wiloadv("nosuchmodule", -1, &m), QOVS_S_NOLIBRARY);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(wiloadv("../evil", -1, &m), QOVS_S_BADNAME);
    EXPECT_EQ(wiloadv("", 0, &m), QOVS_S_BADNAME);
    EXPECT_EQ(viidb2g(nullptr, "x", -1, &fn), QOV_S_BADARG);
}

TEST_F(SupervisorTest, SessionBlockIsOnePerSessionWithTheSessionPool) {
    QovsSessionBlock* b = wsesblk();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(wsesblk(), b);
    EXPECT_EQ(b->bridge, nullptr);
    EXPECT_EQ(b->gridValue, 0);
    ASSERT_NE(b->pool, nullptr);
    void* block = b->pool->alloc(b->pool, sizeof(QovBridgeRec), 0);
    ASSERT_NE(block, nullptr);
    b->bridge = block;
    b->gridValue = 7;
    EXPECT_EQ(wsesblk()->bridge, block);
}

TEST_F(SupervisorTest, SessionLocaleHasANameOfAtMostSixtyCharacters) {
    const QOVLocale* loc = nullptr;
    ASSERT_EQ(wztxgrlh(&loc), QOV_OK);
    ASSERT_NE(loc, nullptr);
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(loc->name), L"en_US");
    EXPECT_LE(std::wcslen(reinterpret_cast<const wchar_t*>(loc->name)), static_cast<size_t>(QOVS_LOCALE_NAME_MAX));
    EXPECT_EQ(wztxgrlh(nullptr), QOV_S_BADARG);
}

TEST_F(SupervisorTest, ClientMessagesCarryTheHostsTextsAndLevels) {
    char text[64];
    int64_t len = 0;
    ASSERT_EQ(xpmstr(975, 4004, text, sizeof text, &len), QOV_OK);
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "Connecting to the grid");
    EXPECT_EQ(xpmstr(975, 1, text, sizeof text, &len), QOVS_S_NOVARIABLE);
    ASSERT_EQ(xpmlog(975, 295, nullptr), QOV_OK);
    ASSERT_EQ(xpmlog(975, 187, "%s", "/tmp/x"), QOV_OK);
    std::vector<std::string> lines;
    for (const qovs::LogLine& l : s()->lines) lines.push_back(l.text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "ERROR: [975-295] A read from the grid failed");
    EXPECT_EQ(lines.back(), "NOTE: [975-187] File received from the grid: /tmp/x");
}
