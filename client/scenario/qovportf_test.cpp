/*
** Tests of the position filters on the host's WHERE compiler: names
** resolved without regard to case and only at their exact length, the
** first of two equal names, the types and widths handed over, a reset that
** keeps the object and drops the old text, and rows tested by expressions.
*/
#include "qovportf.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qovext.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

struct Row {
    char   InstID[8];   /* 0 */
    double Notional;    /* 8 */
    char   Ccy[8];      /* 16: 3 used */
    double Rate;        /* 24: a second "notional" spelling points here */
};
// The offsets in the fixture's variable list are written as numbers, so padding that shifted a
// field would make the filter read the wrong bytes. The size check catches a changed total.
static_assert(sizeof(Row) == 32);

NameInfo var(const char* name, uint8_t kind, int32_t width, int32_t offset) {
    NameInfo v{};
    // Names are padded with blanks to the full 32 bytes, without a NUL, so every lookup by exact
    // length also exercises the stripping of trailing blanks.
    memset(v.name, ' ', 32);
    memcpy(v.name, name, strlen(name));
    v.kind = kind;
    v.attr[0] = width;
    v.attr[1] = offset;
    return v;
}

// Both texts are blank-filled to 8 bytes first. The copies are not bounded, so id and ccy may have
// at most 8 characters.
Row row(const char* id, double notional, const char* ccy, double rate) {
    Row r{};
    memset(r.InstID, ' ', 8);
    memset(r.Ccy, ' ', 8);
    memcpy(r.InstID, id, strlen(id));
    memcpy(r.Ccy, ccy, strlen(ccy));
    r.Notional = notional;
    r.Rate = rate;
    return r;
}

class PortFilter : public ::testing::Test {
protected:
    qovt::Kernel k;
    // Built from k.h and therefore declared after k; members are destroyed in reverse order, so it
    // goes before the kernel does.
    qovt::BoundHandle bound{k.h};
    QOVPool* pool = nullptr;
    PortfolioFilter* f = nullptr;
    // Two entries spell the same name in different case. The second points at offset 24, where
    // Rate lies, so a lookup that picked the wrong one would show in the offset and in the values.
    std::vector<NameInfo> vars = {var("InstID", 0, 8, 0), var("Notional", 1, 8, 8), var("Ccy", 0, 3, 16),
                                  var("NOTIONAL", 1, 8, 24)};
    void SetUp() override {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"PortFilterTest", nullptr);
        ASSERT_NE(pool, nullptr);
        f = portfReset(nullptr, pool, k.h->defaultJournal, 0, vars.data(), static_cast<int32_t>(vars.size()));
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override {
        // The filter's memory comes from the pool, so it is emptied before the pool goes. A test
        // that has already cleaned it does no harm, because portfClean nulls what it releases.
        portfClean(f);
        pool->destroy(pool);
    }
    int32_t compile(const std::vector<std::string>& texts) {
        // The texts are added in order to one expression, which is parsed once at the end.
        for (const std::string& t : texts) EXPECT_EQ(portfSetFilter(f, t.data(), static_cast<int32_t>(t.size())), 0);
        return portfParse(f);
    }
    std::string journal() {
        k.h->defaultJournal->flush(k.h->defaultJournal);
        std::string all;
        for (const auto& l : k.captured.lines) all += std::string(l.text.begin(), l.text.end()) + "\n";
        // Clearing the captured lines means the next call returns only messages written since this
        // one.
        k.captured.lines.clear();
        return all;
    }
};

TEST_F(PortFilter, NamesResolveWithoutRegardToCaseAtTheirExactLengthAndTheFirstOfTwoWins) {
    struct Case {
        const char* name;
        int32_t result, offset, length, type;
    } cases[] = {
        {"instid", 0, 0, 8, QOVCMPEWH_CHAR},      /* the variable InstID */
        {"InstI", 1, 0, 0, 0},                    /* a prefix names nothing */
        {"InstIDX", 1, 0, 0, 0},
        {"notional", 0, 8, 8, QOVCMPEWH_NUMERIC}, /* Notional, not the later NOTIONAL */
        {"CCY", 0, 16, 3, QOVCMPEWH_CHAR},        /* a text's own width */
    };
    for (const Case& c : cases) {
        // Starting from -1 makes a field the resolver failed to fill differ from the expected
        // values.
        QovcmpewhVar out{-1, -1, -1};
        const int32_t len = static_cast<int32_t>(strlen(c.name));
        EXPECT_EQ(resolvePortfVar(f, c.name, len, &out), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_NE(journal().find("Unable to find instrument variable '" + std::string(c.name) +
                                     "' for portfolio filtering."),
                      std::string::npos)
                << c.name;
            continue;
        }
        EXPECT_EQ(out.offset, c.offset) << c.name;
        EXPECT_EQ(out.length, c.length) << c.name;
        EXPECT_EQ(out.type, c.type) << c.name;
    }
}

TEST_F(PortFilter, RowsPassExactlyWhenTheirVariablesSatisfyTheExpression) {
    // The rates 1, 2 and 3 sit where the later NOTIONAL points: had "notional > 500" resolved to
    // that one, no row would pass, whereas the real notionals 100, 2500 and 900 give 0, 1, 1.
    const Row rows[] = {row("A1", 100, "USD", 1), row("B2", 2500, "EUR", 2), row("C3", 900, "usd", 3)};
    struct Case {
        std::vector<std::string> texts;
        int32_t pass[3];
    } cases[] = {
        {{"notional > 500"}, {0, 1, 1}},
        {{"ccy = 'USD'"}, {1, 0, 0}},                         /* texts compare exactly */
        {{"upcase(Ccy) = 'USD'", "and Notional < 1000"}, {1, 0, 1}},  /* two items are one expression */
        {{"InstID in ('A1', 'C3')"}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        // Without a reset the texts of one case would be added to those of the case before.
        ASSERT_EQ(portfReset(f, pool, k.h->defaultJournal, 0, vars.data(), static_cast<int32_t>(vars.size())), f);
        ASSERT_EQ(compile(c.texts), 0) << c.texts[0];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(portfEvaluate(f, &rows[i]), c.pass[i]) << c.texts[0] << " row " << i;
    }
}

TEST_F(PortFilter, AResetKeepsTheObjectAndItsCompilerAndDropsTheOldText) {
    const Row r = row("A1", 100, "USD", 1);
    ASSERT_EQ(compile({"Notional > 50"}), 0);
    EXPECT_EQ(portfEvaluate(f, &r), 1);
    QovcmpewhExt* ext = f->extension;
    ASSERT_EQ(portfReset(f, pool, k.h->defaultJournal, 0, vars.data(), static_cast<int32_t>(vars.size())), f);
    EXPECT_EQ(f->extension, ext);
    EXPECT_EQ(portfEvaluate(f, &r), 0) << "nothing prepared after the reset";
    /* the old text is gone: only the new one is parsed, or this would read "Notional > 50 Notional > 500" */
    ASSERT_EQ(compile({"Notional > 500"}), 0);
    // The notional is 100, which passed the old limit of 50 and fails the new one of 500.
    EXPECT_EQ(portfEvaluate(f, &r), 0);
}

TEST_F(PortFilter, AnUnknownNameOrABadTextFailsTheParseAndPassesNoRow) {
    const Row r = row("A1", 100, "USD", 1);
    EXPECT_NE(compile({"Price > 1"}), 0);
    EXPECT_NE(journal().find("Unable to find instrument variable 'Price' for portfolio filtering."), std::string::npos);
    EXPECT_EQ(portfEvaluate(f, &r), 0);
    // The filter is made anew without a journal, so this also runs a failing parse with nowhere to
    // write a message.
    ASSERT_EQ(portfReset(f, pool, nullptr, 0, vars.data(), static_cast<int32_t>(vars.size())), f);
    EXPECT_NE(compile({"Notional >"}), 0);
    EXPECT_EQ(portfEvaluate(f, &r), 0);
    portfClean(f);
    EXPECT_EQ(f->expression, nullptr);
    EXPECT_EQ(f->extension, nullptr);
    // After the clean the expression is null, and portfEvaluate answers 0 before touching the
    // compiler.
    EXPECT_EQ(portfEvaluate(f, &r), 0);
}

}  // namespace
