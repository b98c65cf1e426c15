/*
** Tests of the descriptor's item "Hierarchies": what a pricing run stores
** of its hierarchies and their tables (a library's password left out, an
** empty slot in its blank form), and a later run reading them back, a
** stored hierarchy replacing the statement's of the same name.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "client/cube/twvcubekinds.h"
#include "client/grid/twvinputds.h"
#include "cubetest.h"
#include "methods/sefraneslots.h"

namespace {

using namespace cubetest;

constexpr int32_t kHierarchies = 19;   /* the object kind of the item */

// Takes whatever it is handed and reports 0. The read test installs it through a cast, so the
// parameter list has to stay that of the load routine it replaces.
int32_t loadNothing(void**, const void*, int32_t, const char*, int32_t, const char*) { return 0; }

// The hierarchy and table records are fixture members that the run state only points at, so they
// must outlive each step that walks the list.
class HierarchiesItemTest : public CubeStoreTest {
protected:
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    char* levels[2] = {const_cast<char*>("Region"), const_cast<char*>("Desk")};
    int32_t numbers[2] = {0, 1};
    InputTableRef ref{};
    // The rollup field is a pointer to a slot that itself points to the record, hence this extra
    // level between withTable and ref.
    void* holder = &ref;
    TwvHierarchy withTable{}, bare{};

    void SetUp() override {
        CubeStoreTest::SetUp();
        std::strcpy(withTable.name, "Books");
        withTable.levelCount = 2;
        withTable.levelNames = levels;
        withTable.levelNumbers = numbers;
        // libref and engine are exactly 8 bytes, padded with blanks and without a terminator:
        // "MKT" plus five blanks. The item stores them raw, while member is an ordinary C string.
        std::memcpy(ref.libref, "MKT     ", 8);
        std::memcpy(ref.engine, "V9      ", 8);
        std::strcpy(ref.member, "RU");
        ref.path = const_cast<char*>("/data/mkt");
        // The password sits between two other options, so the test also shows that both neighbours
        // survive its removal.
        ref.options = const_cast<char*>("USER=risk PWD=s3cret SCHEMA=x");
        withTable.rollup = &holder;
        std::strcpy(bare.name, "Flat");
        bare.levelCount = 1;
        // Shares the arrays from their second element, so its single level is "Desk" with number
        // 1. Its rollup stays null, which is stored as a slot count of 0.
        bare.levelNames = levels + 1;
        bare.levelNumbers = numbers + 1;
        withTable.next = &bare;
    }
    void writeHierarchies() {
        reset(*state, TWV_TASK_PRICE);
        create(*state);
        state->hierarchiesHead = &withTable;
        state->hierarchiesTail = &bare;
        EXPECT_EQ(step([&] {
                      EXPECT_EQ(TwvReadWriteObject(state.get(), kHierarchies, TWV_CUBEOBJ_WRITE), 0);
                      // Leaving through xexit gives the step code 0; a body that simply returns
                      // gives -1.
                      xexit(0, 0);
                  }),
                  0);
        state->hierarchiesHead = state->hierarchiesTail = nullptr;
        TwvCloseCubeDesc(state.get(), 1, 1);
    }
};

TEST_F(HierarchiesItemTest, ARunStoresItsHierarchiesAndTablesWithoutTheLibrarysPassword) {
    writeHierarchies();
    // Level numbers are not part of the item. The i32(1) after the options is the slot's open
    // flag, and Flat ends at its slot count 0 with no slot bytes.
    const std::string want = i32(2) + text("Books") + i32(2) + text("Region") + text("Desk") + i32(1) + "MKT     " +
                             text("RU") + "V9      " + text("/data/mkt") + text("USER=risk SCHEMA=x") + i32(1) +
                             text("Flat") + i32(1) + text("Desk") + i32(0);
    const std::string got = item(cubePath, "Hierarchies");
    EXPECT_EQ(got.find("s3cret"), std::string::npos) << "the password stays out of the cube";
    EXPECT_EQ(got, want) << "the options are kept but for the password";
}

TEST_F(HierarchiesItemTest, ALaterRunReadsThemBackAndAStoredOneReplacesTheStatementsOfItsName) {
    writeHierarchies();
    reset(*state, TWV_TASK_QUERY);
    words[SEFRANE_LOAD_MINIMAL] = reinterpret_cast<void*>(&loadNothing);
    state->riskEnv = words;
    /* the statement's own hierarchy of the stored name, with one level */
    TwvHierarchy own{};
    std::strcpy(own.name, "Books");
    own.levelCount = 1;
    own.levelNames = levels;
    // Head and tail must both be set, because a stored hierarchy with a new name is appended
    // through the tail.
    state->hierarchiesHead = state->hierarchiesTail = &own;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    ASSERT_EQ(step([&] {
                  // The version comes first: it decides whether the reader expects table slots and
                  // a count before them.
                  TwvReadVersion(state.get());
                  EXPECT_EQ(TwvReadWriteObject(state.get(), kHierarchies, TWV_CUBEOBJ_READ), 0);
                  xexit(0, 0);
              }),
              0);
    EXPECT_TRUE(noted(5014)) << "the statement's hierarchy is replaced";
    // The replacement happens inside the existing record, so its place in the list is kept while
    // its level count goes from 1 to 2.
    ASSERT_EQ(state->hierarchiesHead, &own);
    EXPECT_EQ(own.levelCount, 2);
    EXPECT_STREQ(own.levelNames[1], "Desk");
    ASSERT_NE(own.rollup, nullptr);
    const auto* r = static_cast<const InputTableRef*>(own.rollup[0]);
    EXPECT_EQ(std::string(r->libref, 8), "MKT     ");
    EXPECT_STREQ(r->member, "RU");
    // No statement hierarchy is called "Flat", so the reader allocated one, linked it after own
    // and moved the tail to it.
    const TwvHierarchy* flat = own.next;
    ASSERT_NE(flat, nullptr);
    EXPECT_STREQ(flat->name, "Flat");
    EXPECT_EQ(flat->rollup, nullptr) << "no table";
    EXPECT_EQ(state->hierarchiesTail, flat);
}

}  // namespace
