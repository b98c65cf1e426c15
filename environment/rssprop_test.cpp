/*
** Tests of object properties kept in catalogue members: merging the
** stored description and modified datetime, and storing them back with
** the member's other items kept.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "risktest.h"
#include "rssobj.h"

namespace {

// Each test starts with the member LIBA.A.M2.RISK32 on disk, holding NAME "m2" and a PROPERTIES
// sublist with DESC "stored" and MODIFIED 5.0. The tests change or merge this content and read it
// back through member().
class MemberProperties : public RiskSessionTest {
protected:
    EnvironmentRecord env{};
    void SetUp() override {
        RiskSessionTest::SetUp();
        const std::string lib = dir("liba");
        ASSERT_GE(xhlasn2("LIBA    ", nullptr, lib.c_str(), static_cast<int32_t>(lib.size()), 0, nullptr), 0);
        rskEnvRecordInit(&env, "LIBA", "A", 1, nullptr, 0);
        // rssptys builds the member name from symKey and symKeyLen, so the key must point to this
        // record's own text. The 6 bytes are copied without a terminator; the length carries the
        // end.
        env.symKey = env.symKeyText;
        std::memcpy(env.symKeyText, "LIBA.A", 6);
        env.symKeyLen = 6;
        SlList* l = nullptr;
        ASSERT_EQ(slnewl(&l), 0u);
        SlList* p = nullptr;
        ASSERT_EQ(slnewl(&p), 0u);
        ASSERT_EQ(slinsc(p, 0, "DESC", -1, "stored", 6), 0u);
        ASSERT_EQ(slinsd(p, 0, "MODIFIED", -1, 5.0), 0u);
        ASSERT_EQ(slinsc(l, 0, "NAME", -1, "m2", 2), 0u);
        ASSERT_EQ(slinsl(l, 0, "PROPERTIES", -1, p), 0u);
        ASSERT_EQ(slofile(SL_FILE_WRITE, "LIBA.A.M2.RISK32", -1, l, nullptr), 0u);
        sldel(l);
    }
    // Reads the member afresh from disk into a new list, which the caller must delete. Texts and
    // sublists taken from the list are used before that.
    SlList* member() {
        SlList* l = nullptr;
        EXPECT_EQ(slnewl(&l), 0u);
        EXPECT_EQ(slofile(SL_FILE_READ, "LIBA.A.M2.RISK32", -1, l, nullptr), 0u);
        return l;
    }
    static std::string label(const RiskProperties& p) { return std::string(p.label.text, static_cast<size_t>(p.label.length)); }
};

TEST_F(MemberProperties, StoredPropertiesMergeUnlessTheObjectHasItsOwn) {
    struct Case {
        const char* own;         /* the object's description, or null */
        double modified;         /* the object's modified datetime, 0 none */
        std::string label;
        double processed;
    };
    // The four cases pair a label present or absent with a datetime present or absent. Just the
    // third, which has both, keeps its own label; the second shows that a label alone does not
    // protect itself.
    const Case cases[] = {
        {nullptr, 0, "stored", 5.0},
        {"mine", 0, "stored", 5.0},
        {"mine", 9.0, "mine", 9.0},
        {nullptr, 9.0, "stored", 9.0},
    };
    for (const Case& c : cases) {
        RiskProperties p{};
        if (c.own != nullptr) {
            NameValue own{32, static_cast<int64_t>(std::strlen(c.own)), const_cast<char*>(c.own)};
            ASSERT_EQ(rssptyd(rs, &p, &own, nullptr, nullptr), 0);
        }
        // A modified value of 0 means that no update is made, so the processed flag stays off and
        // the stored 5.0 can be taken.
        if (c.modified != 0) {
            RssPropUpdate u{RSK_PROP_PROCESSED, c.modified};
            ASSERT_EQ(rssptyd(rs, &p, nullptr, nullptr, &u), 0);
        }
        SlList* l = member();
        EXPECT_EQ(rssptya(rs, &p, l), 0);
        EXPECT_EQ(label(p), c.label) << (c.own != nullptr ? c.own : "-") << " " << c.modified;
        EXPECT_EQ(p.processed, c.processed) << (c.own != nullptr ? c.own : "-") << " " << c.modified;
        sldel(l);
    }
}

TEST_F(MemberProperties, StoringReplacesThePropertiesAndKeepsTheOtherItems) {
    RiskProperties p{};
    NameValue d{32, 3, const_cast<char*>("new")};
    RssPropUpdate u{RSK_PROP_PROCESSED, 7.0};
    ASSERT_EQ(rssptyd(rs, &p, &d, nullptr, &u), 0);
    NameValue entry{32, 2, const_cast<char*>("M2")};
    // Type 33 gives the member type RISK32, so entry "M2" in environment LIBA.A leads to the
    // member that SetUp wrote.
    ASSERT_EQ(rssptys(rs, &env, &entry, 33, &p), 0);
    EXPECT_EQ(rs->changed, 1);
    SlList* l = member();
    const char* t = nullptr;
    int16_t tl = 0;
    ASSERT_EQ(slgnc(l, "NAME", -1, 0, &t, &tl), 0u);
    EXPECT_EQ(std::string(t, static_cast<size_t>(tl)), "m2");
    SlList* sub = nullptr;
    ASSERT_EQ(slgnl(l, "PROPERTIES", -1, 0, &sub), 0u);
    // Two items mean that the old DESC and MODIFIED were cleared before the new ones went in;
    // without the clearing, old values could remain beside them.
    EXPECT_EQ(slcount(sub), 2);
    ASSERT_EQ(slgnc(sub, "DESC", -1, 0, &t, &tl), 0u);
    EXPECT_EQ(std::string(t, static_cast<size_t>(tl)), "new");
    double m = 0;
    ASSERT_EQ(slgnd(sub, "MODIFIED", -1, 0, &m), 0u);
    EXPECT_EQ(m, 7.0);
    sldel(l);
    // No member M9 exists, so the read that comes before the write fails and rssptys returns 1
    // without creating the member.
    NameValue none{32, 2, const_cast<char*>("M9")};
    EXPECT_EQ(rssptys(rs, &env, &none, 33, &p), 1);
}

/*
** Setting properties: texts are cut to 256 and 512 bytes with their flags
** set, an empty description clears its flag; while an import is under way
** a text is never written over in place, so the buffer another object may
** still show keeps its bytes.
*/
TEST_F(MemberProperties, TextsAreCutToTheirLimitsAndAnImportNeverWritesOverABuffer) {
    const std::string d300(300, 'd'), s600(600, 's');
    NameValue desc{300, 300, const_cast<char*>(d300.data())}, second{600, 600, const_cast<char*>(s600.data())};
    RiskProperties p{};
    RssPropUpdate u{RSK_PROP_PROCESSED, 3.0};
    ASSERT_EQ(rssptyd(rs, &p, &desc, &second, &u), 0);
    EXPECT_EQ(label(p), std::string(256, 'd'));
    EXPECT_EQ(p.longLabel.length, 512);
    EXPECT_EQ(p.flags, RSK_PROP_LABEL | RSK_PROP_PROCESSED | RSK_PROP_LONG_LABEL);
    EXPECT_EQ(p.processed, 3.0);
    // A description of length 0 clears the label and its flag, whereas the null pointers beside it
    // leave the long label and the datetime alone. The flags checked below therefore lose
    // RSK_PROP_LABEL and keep the other two.
    NameValue empty{0, 0, nullptr};
    ASSERT_EQ(rssptyd(rs, &p, &empty, nullptr, nullptr), 0);
    EXPECT_EQ(p.label.length, 0);
    EXPECT_EQ(p.flags, RSK_PROP_PROCESSED | RSK_PROP_LONG_LABEL);

    NameValue first{5, 5, const_cast<char*>("first")}, next{4, 4, const_cast<char*>("next")};
    ASSERT_EQ(rssptyd(rs, &p, &first, nullptr, nullptr), 0);
    // The address is kept to tell a write in place from a new buffer: "next" (4 bytes) fits where
    // "first" (5 bytes) stood, so the pointer stays the same outside an import.
    char* before = p.label.text;
    ASSERT_EQ(rssptyd(rs, &p, &next, nullptr, nullptr), 0);
    EXPECT_EQ(p.label.text, before) << "a text that fits is written in place";
    // "first" would fit the same buffer again, so it is the import flag, not the length, that
    // forces the new buffer. The old one must still read "next" at the end.
    rs->importActive = 1;
    ASSERT_EQ(rssptyd(rs, &p, &first, nullptr, nullptr), 0);
    rs->importActive = 0;
    EXPECT_NE(p.label.text, before);
    EXPECT_EQ(label(p), "first");
    EXPECT_EQ(std::string(before, 4), "next") << "the buffer of before the import is left as it was";
}

}  // namespace
