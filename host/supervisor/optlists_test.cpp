/*
** Tests of the host's option lists: items by name and by number, their
** kinds, insertion places, limits, ownership of sublists, and the print
** of a whole list to the log.
*/
#include <string>
#include <vector>

#include "supfixture.h"

namespace {

/* A list: NAME='swap', OBJTYPE='RISK20', MCREPS=250, PROPERTIES=(DESC='d', MODIFIED=1.5). */
SlList* sample() {
    SlList* l = nullptr;
    // EXPECT is used because the fatal ASSERT macros need a function returning void. The caller
    // must delete the list returned.
    EXPECT_EQ(slnewl(&l), 0u);
    SlList* props = nullptr;
    EXPECT_EQ(slnewl(&props), 0u);
    EXPECT_EQ(slinsc(props, 0, "DESC", -1, "d", 1), 0u);
    EXPECT_EQ(slinsd(props, 0, "MODIFIED", -1, 1.5), 0u);
    EXPECT_EQ(slinsc(l, 0, "NAME", 4, "swap", 4), 0u);
    EXPECT_EQ(slinss(l, 0, "MCREPS", -1, 250), 0u);
    // From here on props belongs to l and goes when l is deleted.
    EXPECT_EQ(slinsl(l, 0, "PROPERTIES", -1, props), 0u);
    // MCREPS and PROPERTIES move from places 2 and 3 to 3 and 4, which the tests by number rely
    // on.
    EXPECT_EQ(slinsc(l, 2, "OBJTYPE", -1, "RISK20", 6), 0u);   /* becomes item 2 */
    return l;
}

TEST_F(SupervisorTest, OptionListItemsByNameAndNumber) {
    SlList* l = sample();
    // The sublist counts as one item; its own two items are not added.
    ASSERT_EQ(slcount(l), 4);
    const char* text = nullptr;
    int16_t len = 0;
    const char* name = nullptr;
    int32_t nameLen = 0;
    ASSERT_EQ(slitmc(l, 2, &text, &len, &name, &nameLen), 0u);
    EXPECT_EQ(std::string(name, static_cast<size_t>(nameLen)), "OBJTYPE");
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "RISK20");
    struct Case { const char* name; int32_t flags; QovStatus text; };
    // Case and trailing blanks matter unless a flag says otherwise. MCREPS exists but is a number,
    // so asking for its text gives the wrong-kind status and not the missing one.
    const Case cases[] = {
        {"NAME", 0, 0}, {"name", 0, QOVS_S_NOITEM}, {"name", SL_FIND_NOCASE, 0},
        {"NAME    ", 0, QOVS_S_NOITEM}, {"name    ", SL_FIND_NOCASE | SL_FIND_TRIM, 0},
        {"MCREPS", 0, QOVS_S_ITEMKIND}, {"MISSING", 3, QOVS_S_NOITEM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slgnc(l, c.name, -1, c.flags, &text, &len), c.text) << c.name;
        if (c.text != 0) {
            // After a successful look-up len is 4, so a 0 here shows that the failing call reset
            // it.
            EXPECT_EQ(len, 0) << c.name;
        }
    }
    int16_t reps = 0;
    double d = 0;
    EXPECT_EQ(slgns(l, "MCREPS", -1, 0, &reps), 0u);
    EXPECT_EQ(reps, 250);
    EXPECT_EQ(slgnd(l, "NAME", -1, 0, &d), QOVS_S_ITEMKIND);
    SlList* props = nullptr;
    ASSERT_EQ(slgnl(l, "properties", -1, SL_FIND_NOCASE, &props), 0u);
    // MODIFIED is item 2 of the sublist. Callers that don't want the name may pass null for both
    // name outputs.
    EXPECT_EQ(slitmd(props, 2, &d, nullptr, nullptr), 0u);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(slitml(l, 4, &props, nullptr, nullptr), 0u);
    EXPECT_EQ(slitml(l, 1, &props, nullptr, nullptr), QOVS_S_ITEMKIND);
    // props held the sublist after the call before, so the failing call must have cleared it.
    EXPECT_EQ(props, nullptr);
    // Numbers run from 1 to 4 here: 0 and -1 lie below and 5 is one past the end.
    for (int32_t item : {0, 5, -1}) EXPECT_EQ(slitmd(l, item, &d, nullptr, nullptr), QOVS_S_NOITEM) << item;
    EXPECT_EQ(sldel(l), 0u);
    EXPECT_EQ(sldel(nullptr), 0u);
}

TEST_F(SupervisorTest, OptionListLimitsAndOwnership) {
    SlList* l = sample();
    // Each string is one character over its limit. The text is used again below with length 32767,
    // the longest accepted.
    const std::string longText(32768, 'x'), longName(33, 'N');
    EXPECT_EQ(slinsc(l, 0, longName.c_str(), -1, "v", 1), QOVS_S_BADVALUE);
    EXPECT_EQ(slinsc(l, 0, "T", -1, longText.c_str(), 32768), QOVS_S_BADVALUE);
    EXPECT_EQ(slinsc(l, 0, "T", -1, longText.c_str(), 32767), 0u);
    /* a number beyond 16 bits is not read as one */
    EXPECT_EQ(slinsd(l, 0, "BIG", -1, 40000.0), 0u);
    int16_t s = 0;
    // The list keeps 40000 as a double; only reading it as a 16-bit value fails.
    EXPECT_EQ(slgns(l, "BIG", -1, 0, &s), QOVS_S_BADVALUE);
    /* a sublist has one owner, and no list holds itself */
    SlList* props = nullptr;
    ASSERT_EQ(slgnl(l, "PROPERTIES", -1, 0, &props), 0u);
    // l is not owned by anything, so it is the search through its sublists that finds props and
    // refuses the loop. The next call fails because props already has an owner, and the one after
    // because l would hold itself.
    EXPECT_EQ(slinsl(props, 0, "LOOP", -1, l), QOVS_S_BADVALUE);
    EXPECT_EQ(slinsl(l, 0, "AGAIN", -1, props), QOVS_S_BADVALUE);
    EXPECT_EQ(slinsl(l, 0, "SELF", -1, l), QOVS_S_BADVALUE);
    EXPECT_EQ(sldel(props), QOVS_S_BADVALUE) << "a sublist goes with its list";
    // The four items of the sample plus T and BIG: no refused insertion left anything behind.
    EXPECT_EQ(slcount(l), 6);
    EXPECT_EQ(sldel(l), 0u);
}

TEST_F(SupervisorTest, OptionListPrintsWholeUnderItsHeading) {
    SlList* l = sample();
    // Drops lines logged earlier, so the comparison sees only what slput prints.
    s()->lines.clear();
    // Level 1 indents the items by two blanks and those of the sublist by four, while the heading
    // is not indented.
    ASSERT_EQ(slput(l, "The invalid list: ", 18, 1), 0u);
    std::vector<std::string> got;
    for (const qovs::LogLine& line : s()->lines) got.push_back(line.text);
    EXPECT_EQ(got, (std::vector<std::string>{"The invalid list: ", "  NAME='swap'", "  OBJTYPE='RISK20'",
                                             "  MCREPS=250", "  PROPERTIES=(", "    DESC='d'", "    MODIFIED=1.5",
                                             "  )"}));
    EXPECT_EQ(sldel(l), 0u);
}

}  // namespace

namespace {

/* Every item of a list as "name=value" texts, sublists in parentheses. */
std::string shape(SlList* l) {
    std::string out;
    // Finds each item's kind by trying the getters in turn, as a getter of the wrong kind returns
    // a nonzero status. The order of the items is part of the result.
    for (int32_t i = 1; i <= slcount(l); ++i) {
        const char* name = nullptr;
        int32_t nl = 0;
        const char* text = nullptr;
        int16_t tl = 0;
        double d = 0;
        SlList* sub = nullptr;
        if (slitmc(l, i, &text, &tl, &name, &nl) == 0) {
            out += std::string(name, nl) + "='" + std::string(text, tl) + "' ";
        } else if (slitmd(l, i, &d, &name, &nl) == 0) {
            // to_string gives six decimals, so 1.5 appears as 1.500000, which is enough to tell
            // the sample's numbers apart.
            out += std::string(name, nl) + "=" + std::to_string(d) + " ";
        } else if (slitml(l, i, &sub, &name, &nl) == 0) {
            out += std::string(name, nl) + "=(" + shape(sub) + ") ";
        }
    }
    return out;
}

TEST_F(SupervisorTest, OptionListsKeptAsCatalogueMembersReadBackWhole) {
    const std::string work = librefPath("WORK");
    ASSERT_FALSE(work.empty());
    SlList* l = sample();
    // An empty text and one of the greatest length test both ends of the stored text length.
    ASSERT_EQ(slinsc(l, 0, "EMPTY", -1, "", 0), 0u);
    const std::string big(32767, 'z');
    ASSERT_EQ(slinsc(l, 0, "BIG", -1, big.data(), static_cast<int32_t>(big.size())), 0u);
    XoMemberAttr attr{};
    // The description is counted, not terminated, so its length is set beside the bytes.
    attr.descLen = 4;
    std::memcpy(attr.desc, "swap", 4);
    ASSERT_EQ(slofile(SL_FILE_WRITE, "work.envcat.swap1.risk20", -1, l, &attr), 0u);
    SlList* back = nullptr;
    ASSERT_EQ(slnewl(&back), 0u);
    // This item must be gone after the read, which replaces the contents and does not add to them.
    ASSERT_EQ(slinsc(back, 0, "STALE", -1, "x", 1), 0u);
    XoMemberAttr got{};
    // The member was written under a lower-case name; finding it in upper case shows that case
    // makes no difference.
    ASSERT_EQ(slofile(SL_FILE_READ, "WORK.ENVCAT.SWAP1.RISK20", -1, back, &got), 0u);
    // Comparing the rendered texts covers names, values, order and the nested list in one step.
    EXPECT_EQ(shape(back), shape(l));
    EXPECT_EQ(std::string(got.desc, static_cast<size_t>(got.descLen)), "swap");
    SlList* props = nullptr;
    ASSERT_EQ(slgnl(back, "PROPERTIES", -1, 0, &props), 0u);
    // A sublist built while reading must pass as a list just like one made by slnewl.
    EXPECT_EQ(slistp(props), 0u);
    EXPECT_EQ(slistp(nullptr), QOVS_S_ITEMKIND);
    /* names that are not four parts of at most 84 bytes, and members that are not there */
    for (const char* q : {"work.envcat.swap1", "work.envcat.swap1.risk20.x", "work..swap1.risk20",
                          "toolonglib.envcat.swap1.risk20"})
        EXPECT_EQ(slofile(SL_FILE_READ, q, -1, back, nullptr), QOVS_S_BADVALUE) << q;
    // The whole name has only 47 characters, so it is the 33-character catalogue part that gets it
    // refused.
    const std::string longName = "work." + std::string(33, 'c') + ".m.risk20";
    EXPECT_EQ(slofile(SL_FILE_READ, longName.c_str(), -1, back, nullptr), QOVS_S_BADVALUE);
    // The status comes from the catalogue calls, so the test asks only that it is not 0.
    EXPECT_NE(slofile(SL_FILE_READ, "work.envcat.nothere.risk20", -1, back, nullptr), 0u);
    // An operation that is neither read nor write is refused even though the member exists.
    EXPECT_EQ(slofile(12, "work.envcat.swap1.risk20", -1, back, nullptr), QOVS_S_BADVALUE);
    sldel(l);
    sldel(back);
}

TEST_F(SupervisorTest, AMemberThatIsNotAWholeListReadsAsCorrupt) {
    XoCatalog* c = nullptr;
    ASSERT_EQ(xlopen("WORK    ", "envcat", 6, 2, &c), XO_OK);
    // In order: no bytes; a magic without a count; a name of 4 cut after 2; a wrong magic; an
    // unknown kind 7; and an empty list followed by 8 extra bytes. The explicit lengths are needed
    // because zero bytes would otherwise end the strings early.
    const std::vector<std::string> bodies = {"", "QSL1", std::string("QSL1\x01\x00\x00\x00\x01\x04NA", 12), std::string("XXXX\0\0\0\0", 8),
                                             std::string("QSL1\x01\x00\x00\x00\x07\x00", 10),
                                             std::string("QSL1\x00\x00\x00\x00trailing", 16)};
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string m = "bad" + std::to_string(i);
        XoCatEntry* e = nullptr;
        ASSERT_EQ(xlmopen(c, m.data(), static_cast<int32_t>(m.size()), "RISK20  ", 2, &e), XO_OK);
        // The first member is created and closed without any write.
        if (!bodies[i].empty()) {
            ASSERT_EQ(xlmwrite(e, bodies[i].data(), static_cast<int64_t>(bodies[i].size())), XO_OK);
        }
        ASSERT_EQ(xlmclose(e, 1, nullptr), XO_OK);
    }
    // The catalogue is closed here because slofile opens it again by name for each read.
    ASSERT_EQ(xlclose(c), XO_OK);
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Starting from four items, the count of 0 below proves that a failed read empties the
        // list and does not keep the old contents.
        SlList* l = sample();
        const std::string q = "work.envcat.bad" + std::to_string(i) + ".risk20";
        EXPECT_EQ(slofile(SL_FILE_READ, q.c_str(), -1, l, nullptr), XO_S_CORRUPT) << i;
        EXPECT_EQ(slcount(l), 0) << i;
        sldel(l);
    }
}

}  // namespace
