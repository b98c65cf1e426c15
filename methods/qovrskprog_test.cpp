/*
** Tests of the method program loaders: functions pushed twice, method
** members by list with the in-use filter, the built-in method, lines as
** read before export version 59 and deciphered from it, missing members,
** damaged lines and a bad key setting.
*/
#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// A slot of the instance is an untyped pointer, so each typedef must repeat its loader's argument
// list exactly. PricingFn ends in withMitigation and postLoad, RollupFn in envList, and ImageFn
// fits the loaders that take the image alone.
typedef int32_t (*PricingFn)(void**, CmpExecutor*, const void*, int32_t, int32_t, int32_t);
typedef int32_t (*ImageFn)(void**, CmpExecutor*, const void*, int32_t);
typedef int32_t (*RollupFn)(void**, CmpExecutor*, const void*, int32_t, int32_t);
typedef int32_t (*ComputedFn)(void**, CmpExecutor*, const char*, int32_t, const void*, int32_t);

// The results expected further down follow from this body: twice(21) is 42, twice(4) is 8 and
// twice(5) is 10.
const std::vector<std::string> kFunctions = {"function twice(a);", "  return (2 * a);", "endfunc;"};

// Loaders read the bytes in image, not the tree in root. A member added to root after build()
// reaches them only once image is written again with storeImage().
class Programs : public Executor {
protected:
    // Calling TearDown() and SetUp() inside a test leaves root and image as they were, since the
    // base fixture knows nothing of them; a test may import the same tree again.
    StoreNode root;
    std::vector<uint8_t> image;

    /* The full store of version v with functions and the sources of the methods the pricing program takes. */
    void build(int32_t v, bool plainMethodLines = false) {
        root = fullStore(v);
        root.item(L"PRICING_FUNCTIONS", qovt::writeSourceLines(kFunctions));
        source("MODEL1", {"method model1 kind=model;", "  m = twice(21);", "endmethod;"}, v, plainMethodLines);
        source("MOV1", {"method mov1 kind=model;", "endmethod;"}, v, plainMethodLines);
        // The middle line is 5006 characters long, 5000 blanks and then the statement, so a very
        // long source line also passes through the loader.
        source("SCORE1", {"method score1 kind=scoring;", std::string(5000, ' ') + "s = 1;", "endmethod;"}, v,
               plainMethodLines);
        // A failed assertion leaves build() only: the calling test runs on with whatever image
        // held before.
        ASSERT_EQ(importImage(root), 0);
        image = qovt::storeImage(k.h, root);
    }
    // Adds the member to root alone. The name is used as given behind METHOD_, so callers pass it
    // in upper case, and it is widened character by character, which suits plain ASCII names.
    void source(const std::string& name, const std::vector<std::string>& lines, int32_t v, bool plain) {
        std::string upper = "METHOD_" + name;
        // With plain set, the lines are written unenciphered whatever v says, which lets a test
        // put readable lines in a version 59 store.
        root.item(std::wstring(upper.begin(), upper.end()),
                  plain ? qovt::writeSourceLines(lines) : qovt::writeMethodSource(k.h, lines, v));
    }
    int32_t pricing(int32_t withMitigation = 0, int32_t postLoad = 0) {
        return rt2<PricingFn>(RSKU_LOADPRICINGPROGRAM)(inst, x, image.data(), static_cast<int32_t>(image.size()),
                                                       withMitigation, postLoad);
    }
    template <typename F>
    F rt2(int32_t n) {
        // Nothing checks F against the slot's real signature; a wrong pairing still compiles and
        // passes the wrong arguments.
        return reinterpret_cast<F>(inst[n]);
    }
    bool has(const char* name) { return api->methodByName(x->compiler, name, static_cast<int64_t>(strlen(name))) != nullptr; }
    // Runs a compiled method and reads one numeric variable back from slot 0. A missing symbol
    // gives -1, which equals none of the expected results, and EXPECT is used because ASSERT
    // cannot return from a function with a value.
    double runNum(const char* method, const char* var) {
        MethodSpec m = spec(method, 17);
        EXPECT_EQ(run(&m), QOV_OK);
        DvxSymbol* s = api->findSymbol(x->compiler, var, static_cast<int64_t>(strlen(var)), nullptr);
        return s != nullptr ? *api->numAddress(s, exec(0)) : -1;
    }
};

TEST_F(Programs, ThePricingProgramPushesFunctionsTwiceThenTheListsByVersion) {
    // 58 and 59 lie on either side of the change in how method lines are stored; 131 stands for
    // later stores.
    for (int32_t v : {58, 59, 131}) {
        // The framework has already run SetUp() once, so each round first tears that down. The
        // calls stay paired with the framework's final TearDown().
        TearDown();
        SetUp();
        build(v);
        ASSERT_EQ(make(2, 4), QOV_OK);
        ASSERT_EQ(pricing(), 0) << v;
        // The empty text adds no source of the test's own, so what compiles here is what the
        // loader pushed.
        ASSERT_EQ(compile(""), QOV_OK) << v << ": " << lines().size();
        EXPECT_TRUE(has("_QUAD_VALUE_"));
        EXPECT_TRUE(has("model1") && has("mov1") && has("score1")) << v;
        EXPECT_FALSE(has("price_bond")) << "a pricing method without its in-use mark";
        EXPECT_FALSE(has("prj1"));
        EXPECT_EQ(runNum("model1", "m"), 42.0) << v;
    }
}

TEST_F(Programs, FunctionsArePushedTwice) {
    build(131);
    ASSERT_EQ(make(1, 4), QOV_OK);
    // With repeats refused, the loader still answers 0 because it only pushes text; the second
    // copy shows up at compile().
    ASSERT_EQ(api->setMode(x->compiler, DVX_MODE_REPEATS, 0), QOV_OK);
    ASSERT_EQ(pricing(), 0);
    EXPECT_NE(compile(""), QOV_OK) << "without the repeats mode the second copy is a redefinition";
}

TEST_F(Programs, PostLoadAndInUseMarksChooseTheMethods) {
    build(131);
    ASSERT_EQ(make(1, 4), QOV_OK);
    source("PL_BOND", {"method pl_bond kind=postload;", "endmethod;"}, 131, false);
    // build() wrote image before PL_BOND was added, so without this line the loader would not find
    // the new member.
    image = qovt::storeImage(k.h, root);
    ASSERT_EQ(pricing(0, 1), 0);
    ASSERT_EQ(compile(""), QOV_OK);
    EXPECT_TRUE(has("pl_bond"));
    EXPECT_FALSE(has("_QUAD_VALUE_"));
    EXPECT_FALSE(has("model1"));
    TearDown();
    SetUp();
    build(131);
    ASSERT_EQ(make(1, 4), QOV_OK);
    MethodSpec* price = method(RSKU_GETPRCMETHOD, "PRICE_BOND");
    ASSERT_NE(price, nullptr);
    // The mark is set by hand on the loaded record before the loader runs. build() adds no source
    // for PRICE_BOND, so marking it is what turns the earlier success into a failure.
    price->inUse = 1;
    EXPECT_EQ(pricing(), 1) << "a marked method without its member";
    EXPECT_TRUE(journalHas(L"The method PRICE_BOND is not found in item store."));
}

TEST_F(Programs, PlainOrDamagedLinesOfVersion59AndABadKeySettingFailTheLoader) {
    build(59, true);
    ASSERT_EQ(make(1, 4), QOV_OK);
    EXPECT_EQ(pricing(), 1) << "lines of version 59 that were never enciphered";
    TearDown();
    SetUp();
    build(58, true);
    ASSERT_EQ(make(1, 4), QOV_OK);
    // The same plain members load here, which ties the failure above to the version and not to the
    // members.
    EXPECT_EQ(pricing(), 0) << "version 58 pushes lines as read";
    TearDown();
    SetUp();
    build(59);
    ASSERT_EQ(make(1, 4), QOV_OK);
    // The setting changes only after build() has written the members, so the loader is what meets
    // the bad value.
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.TAVREL_METHODKEYS", "4292870399:65537:7"), QOV_OK);
    EXPECT_EQ(pricing(), 1);
    EXPECT_TRUE(journalHas(L"OSENV.TAVREL_METHODKEYS"));
    EXPECT_FALSE(journalHas(L"4292870399")) << "the key is never written";
}

TEST_F(Programs, OtherLoadersTakeTheirMembersAndTheCallersNames) {
    build(131);
    root.item(L"COMPUTED_FUNCTIONS", qovt::writeSourceLines(kFunctions));
    source("COMP1", {"method comp1 kind=computed;", "c = twice(4);", "endmethod;"}, 131, false);
    image = qovt::storeImage(k.h, root);
    ASSERT_EQ(make(1, 1), QOV_OK);
    // Rows of 72 bytes give the spacing the loader steps by, and the short initialisers fill the
    // rest with zeros, so each name is terminated.
    char names[2][72] = {{"COMP1"}, {"comp1"}};
    EXPECT_EQ(rt2<ComputedFn>(RSKU_LOADCOMPUTEDPROGRAM)(inst, x, names[0], 1, image.data(),
                                                         static_cast<int32_t>(image.size())),
              0);
    ASSERT_EQ(compile(""), QOV_OK);
    EXPECT_EQ(runNum("comp1", "c"), 8.0);
    EXPECT_EQ(rt2<ImageFn>(RSKU_LOADPREQUERYPROGRAM)(inst, x, "junk", 4), 1) << "a store that cannot be opened";
    EXPECT_EQ(rt2<ImageFn>(RSKU_LOADUSERSTATFUNCS)(inst, nullptr, image.data(), static_cast<int32_t>(image.size())), 0)
        << "without a compiler only the reader runs";
}

/*
** The current project's name lists: the pricing program takes them instead
** of the environment's project methods and without the in-use mark; the
** input program pushes each name of its two lists once, whatever its case;
** the transformation program of a project without names is its functions.
*/
TEST_F(Programs, ProjectNameListsReplaceTheEnvironmentsAndNameEachMethodOnce) {
    build(131);
    source("PRICE_B", {"method price_b kind=pricing;", "endmethod;"}, 131, false);
    source("RATEIN", {"method ratein kind=input;", "endmethod;"}, 131, false);
    root.item(L"RFTRANS_FUNCTIONS", qovt::writeSourceLines(kFunctions));
    image = qovt::storeImage(k.h, root);
    Project* project = priv()->currentProject;
    ASSERT_NE(project, nullptr);
    MethodName priceB{"PRICE_B", nullptr};
    // The list now points at a record on the stack, whose null next ends it after one name.
    project->listHead[RSK_PL_PROJ] = &priceB;
    ASSERT_EQ(make(1, 4), QOV_OK);
    ASSERT_EQ(pricing(), 0);
    ASSERT_EQ(compile(""), QOV_OK);
    EXPECT_TRUE(has("price_b")) << "a project's name is pushed without the in-use mark";
    EXPECT_FALSE(has("prj1")) << "the environment's project methods give way to the project's";
    // Cleared before TearDown(), so that nothing there can follow a pointer to a local record.
    project->listHead[RSK_PL_PROJ] = nullptr;

    TearDown();
    SetUp();
    ASSERT_EQ(importImage(root), 0);
    // Fetched again because the earlier pointer belongs to the environment that was just torn
    // down.
    project = priv()->currentProject;
    MethodName again{"ratein", nullptr};
    MethodName first{"RATEIN", nullptr};
    project->listHead[RSK_PL_INPUT] = &first;
    // The two lists hold one name in different case, so a comparison that minded case would push
    // the method twice.
    project->listHead[RSK_PL_CINPUT] = &again;
    ASSERT_EQ(make(1, 4), QOV_OK);
    ASSERT_EQ(api->setMode(x->compiler, DVX_MODE_REPEATS, 0), QOV_OK);
    EXPECT_EQ(rt2<RollupFn>(RSKU_LOADINPUTPROGRAM)(inst, x, image.data(), static_cast<int32_t>(image.size()), 0), 0);
    EXPECT_EQ(compile(""), QOV_OK) << "pushed twice, the method would be defined again";
    EXPECT_TRUE(has("ratein"));
    EXPECT_FALSE(has("in1")) << "the environment's input list is for environment list 1";
    project->listHead[RSK_PL_INPUT] = project->listHead[RSK_PL_CINPUT] = nullptr;

    TearDown();
    SetUp();
    ASSERT_EQ(importImage(root), 0);
    // Emptying the list drops any names the import gave the project, which leaves the functions as
    // the whole program.
    priv()->currentProject->listHead[RSK_PL_RFT] = nullptr;
    ASSERT_EQ(make(1, 4), QOV_OK);
    EXPECT_EQ(rt2<ImageFn>(RSKU_LOADRFTPROGRAM)(inst, x, image.data(), static_cast<int32_t>(image.size())), 0);
    // The loaded program has no method to run, so the test adds one that calls twice(5).
    ASSERT_EQ(compile("method t; v = twice(5); endmethod;"), QOV_OK);
    EXPECT_EQ(runNum("t", "v"), 10.0) << "the functions alone";
    EXPECT_FALSE(has("rft1"));
}

/* A reader failure of the distortion-measure loader is journaled with its label, and the loader still gives 0. */
TEST_F(Programs, ADamagedDistortionMemberIsJournaledAndTheLoaderGoesOn) {
    root = fullStore(131);
    removeChild(root, L"DISTMEASURES");
    // The import must succeed without the member, so that the damaged copy is first met by the
    // loader and not by the import.
    ASSERT_EQ(importImage(root), 0) << "an environment without measures: slot 21 reads them";
    root = fullStore(131);
    // Only the image carries the member cut to nine bytes; the imported environment never sees it.
    child(root, L"DISTMEASURES")->bytes.resize(9);
    image = qovt::storeImage(k.h, root);
    ASSERT_EQ(make(1, 4), QOV_OK);
    EXPECT_EQ(rt2<ImageFn>(RSKU_LOADDISTORTIONFUNCS)(inst, x, image.data(), static_cast<int32_t>(image.size())), 0);
    // The loader's 0 does not reveal the reader's failure, so the journal is the evidence for it.
    EXPECT_TRUE(journalHas(L"DISTMEASURE"));
    EXPECT_EQ(rt2<ImageFn>(RSKU_LOADDISTORTIONFUNCS)(inst, x, "junk", 4), 1) << "only a store that cannot be opened fails";
}

}  // namespace
}  // namespace rskt
