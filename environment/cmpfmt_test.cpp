/*
** Tests of format binding: names, widths and decimals through the host
** catalogue, clamping with reporting off, refusal and messages with it on,
** unknown names, and informat lengths; the thread-safe service: bindings
** through the format service, values printed through each format object's
** call block, and set-ups that fail half-way.
*/
#include "cmpfmt.h"

#include <cmath>
#include <string>

#include "qov/ext/qovefmt.h"
#include "qov/tables.h"
#include "qovimage.h"
#include "support/zproc_test.h"

namespace {

// Checks both ways of binding a format against the real host catalogue and format service. The
// first group calls cmpfmt and zldifmt directly and compares their values with a fresh xfrname
// lookup. The FormatService group sets a context up through a locale factory of its own, binds and
// prints with the resulting objects, and breaks the set-up at chosen steps. Its fixture frees the
// context after each test, so a test may stop half-way.
class Cmpfmt : public ProcTest {};

// Looks the base value up at run time, so the expectations hold no catalogue numbers. A failed
// lookup is reported and gives 0.
int32_t catalogueValue(const char* name, char kind) {
    XoFormatInfo f{};
    EXPECT_EQ(xfrname(name, -1, kind, &f), XO_OK) << name;
    return f.value;
}

TEST_F(Cmpfmt, BindsWidthsAndDecimalsWithinTheFormatsLimits) {
    // The name is not compared with anything in the binding, which has no such field; it only
    // selects the catalogue value the result is checked against.
    struct Case {
        const char* spec;
        int32_t code;
        const char* name;
        int16_t width, decimals;
    } cases[] = {
        {"BEST12.", CMPFMT_FORMAT, "BEST", 12, 0},
        {"BEST40.", CMPFMT_FORMAT, "BEST", 32, 0},      /* above the maximum: the maximum */
        {"BEST", CMPFMT_FORMAT, "BEST", 12, 0},         /* no width: the default */
        {"COMMA12.2", CMPFMT_FORMAT, "COMMA", 12, 2},
        {"COMMA12.40", CMPFMT_FORMAT, "COMMA", 12, 31}, /* decimals clamped */
        {"$CHAR10.", CMPFMT_FORMAT, "$CHAR", 10, 0},
        {"$CHAR.", CMPFMT_FORMAT, "$CHAR", -1, 0},      /* a character format without width */
        {"BEST32.", CMPFMT_INFORMAT, "BEST", 32, 0},
    };
    for (const Case& c : cases) {
        cmpfmt_binding b{};
        EXPECT_EQ(cmpfmt(nullptr, c.code, &b, c.spec, 0), QOV_OK) << c.spec;
        // Compares addresses, not text: the binding must hold the caller's own pointer.
        EXPECT_EQ(b.spec, c.spec);
        EXPECT_EQ(b.noFormat, 0);
        EXPECT_EQ(b.width, c.width) << c.spec;
        EXPECT_EQ(b.decimals, c.decimals) << c.spec;
        // The value includes the decimals after clamping, so COMMA12.40 must give the value of
        // COMMA plus 31, not plus 40.
        EXPECT_EQ(b.value, catalogueValue(c.name, c.code == CMPFMT_FORMAT ? 'F' : 'I') + c.decimals) << c.spec;
    }
    cmpfmt_binding none{};
    // A width other than 0 beforehand proves that cmpfmt writes the 0 itself.
    none.width = 7;
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &none, nullptr, 1), QOV_OK);
    EXPECT_EQ(none.noFormat, 1);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.spec, nullptr);
}

TEST_F(Cmpfmt, ReportingRefusesWidthsOutsideTheLimitsAndUnknownNames) {
    cmpfmt_binding b{};
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "BEST40.", 9), 1);
    ASSERT_EQ(messages(166, 242).size(), 1u);
    // The message names the width that would have fitted, 40 clamped to the maximum of 32.
    EXPECT_NE(messages(166, 242)[0].find("32"), std::string::npos);
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "NOSUCH8.", 0), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_TRUE(messages(166, 70).empty());
    EXPECT_EQ(b.value, 0);
    // The width asked for is kept although the name is unknown, while the value is set to 0.
    EXPECT_EQ(b.width, 8);
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "NOSUCH8.", 3), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_EQ(messages(166, 70).size(), 1u);
    // NLDATES exists as a display format, so this shows that the lookup depends on the kind as
    // well as the name.
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_INFORMAT, &b, "NLDATES10.", 0), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_NE(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "BE ST!", 0), QOV_OK);
}

TEST_F(Cmpfmt, InformatLengths) {
    int32_t len = -1, width = -1;
    EXPECT_EQ(zldifmt("BEST32.", &len, &width), QOV_OK);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(len, catalogueValue("BEST", 'I'));
    EXPECT_EQ(zldifmt("COMMA10.2", &len, &width), QOV_OK);
    // The 2 decimals of COMMA10.2 are added to the informat's catalogue value.
    EXPECT_EQ(len, catalogueValue("COMMA", 'I') + 2);
    EXPECT_EQ(zldifmt("NLDATES10.", &len, &width), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_EQ(len, 0);
    EXPECT_EQ(width, 10);
}

/* ---- the thread-safe service ---- */

/* A locale factory of the compiled-program runtime: locales of the kernel's language service. */
struct Factory {
    // Has to stay the first member: make gets a pointer to base and casts it back to the whole
    // Factory.
    cmpfmt_localeFactory base{make};
    std::wstring asked;     /* the last name asked for */
    bool refuse = false;
    static QOVLocale* make(cmpfmt_localeFactory* self, const QOVChar* name, int64_t length, cmpfmt_program*) {
        auto* f = reinterpret_cast<Factory*>(self);
        // The name is recorded before any refusal, so a test can see what was asked for even when
        // no locale results.
        f->asked.assign(name, static_cast<size_t>(length));
        QOVLocale* loc = nullptr;
        QOVLangService* ls = Exported_QOVHandle->languageService;
        if (f->refuse || ls->localeCreate(ls, name, length, &loc) != QOV_OK) return nullptr;
        return loc;
    }
};

class FormatService : public ProcTest {
protected:
    Factory factory;
    cmpfmt_program program{};
    cmpfmt_context ctx{};
    void SetUp() override {
        ProcTest::SetUp();
        // Only the program block and the factory are wired up; journal and runtime stay null until
        // a test sets them.
        ctx.program = &program;
        ctx.localeFactory = &factory.base;
    }
    void TearDown() override {
        // Runs before the base fixture is taken down, because freeing the locale calls the
        // language service of the handle that owns it.
        cmpfmt_qovfree(&ctx);
        ProcTest::TearDown();
    }
    /* One value printed with spec: the text written. */
    std::string print(const char* spec, const void* value, int32_t textLength = 0) {
        cmpfmt_binding b{};
        EXPECT_EQ(qovcmpfmt(&ctx, &b, spec, CMPFMT_FORMAT), 0) << spec;
        char out[64];
        int32_t n = -1;
        // For character values textLength goes in as the first further value and tells the format
        // how many characters to read; numeric values leave it 0.
        EXPECT_EQ(cmpfmt_FormatThreadSafe(static_cast<QovefmtFormat*>(b.handle), nullptr, value, b.width, b.decimals, out,
                                          sizeof out, textLength, 0, &n, nullptr),
                  QOV_OK)
            << spec;
        // Guards the conversion: a negative length would become a huge size_t.
        return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
    }
};

TEST_F(FormatService, SpecificationsBindTheirNameWidthAndDecimals) {
    ASSERT_EQ(cmpfmt_qovinit(&ctx, nullptr, 0), 0);
    EXPECT_EQ(factory.asked, L"en_US") << "no locale name: en_US";
    ASSERT_NE(ctx.best, nullptr);
    EXPECT_STREQ(ctx.best->name, "BEST");
    struct Case {
        const char* spec;
        int32_t code;
        const char* name;
        int16_t width, decimals;
    } cases[] = {
        {"BEST12.2", CMPFMT_FORMAT, "BEST", 12, 0},   /* decimals clamped to BEST's limits */
        {"8.2", CMPFMT_FORMAT, "F", 8, 2},
        {"$CHAR10.", CMPFMT_FORMAT, "$CHAR", 10, 0},
        {"$CHAR10._", CMPFMT_FORMAT, "$CHAR", 10, 0}, /* a trailing underscore is ignored */
        {"BEST", CMPFMT_FORMAT, "F", 12, 0},          /* no period: F with its defaults */
        {"$.", CMPFMT_FORMAT, "$F", -1, 0},
        {"BEST99.", CMPFMT_FORMAT, "BEST", 32, 0},
        {"COMMA12.40", CMPFMT_FORMAT, "COMMA", 12, 31},
        {"F99999.2", CMPFMT_FORMAT, "F", 12, 0},      /* a width above 32767 stops the parse */
        {"X-8.2", CMPFMT_FORMAT, "F", 8, 2},          /* what stands before a hyphen is not read */
        {"BEST32.", CMPFMT_INFORMAT, "BEST", 32, 0},
    };
    // Expected names show the fallbacks: a text without a period is not read as a name at all, so
    // BEST alone binds F, 12 wide.
    for (const Case& c : cases) {
        cmpfmt_binding b{};
        ASSERT_EQ(qovcmpfmt(&ctx, &b, c.spec, c.code), 0) << c.spec;
        const auto* f = static_cast<const QovefmtFormat*>(b.handle);
        ASSERT_NE(f, nullptr) << c.spec;
        EXPECT_STREQ(f->name, c.name) << c.spec;
        EXPECT_EQ(f->kind, c.code == CMPFMT_INFORMAT ? QOVEFMT_INFORMAT : QOVEFMT_FORMAT) << c.spec;
        EXPECT_EQ(b.width, c.width) << c.spec;
        EXPECT_EQ(b.decimals, c.decimals) << c.spec;
        EXPECT_EQ(b.spec, c.spec);
    }
    cmpfmt_binding none{};
    EXPECT_EQ(qovcmpfmt(&ctx, &none, nullptr, CMPFMT_FORMAT), 0);
    EXPECT_EQ(none.noFormat, 1);
    // Unlike cmpfmt, which passes the catalogue's status on, this entry answers 1 for every
    // failure.
    EXPECT_EQ(qovcmpfmt(&ctx, &none, "NOSUCH12.", CMPFMT_FORMAT), 1);
    EXPECT_EQ(qovcmpfmt(&ctx, &none, "NLDATES10.", CMPFMT_INFORMAT), 1) << "a format that is no informat";
}

TEST_F(FormatService, EachFormatObjectPrintsOneValueThroughItsCallBlock) {
    ASSERT_EQ(cmpfmt_qovinit(&ctx, L"de_DE", 5), 0);
    EXPECT_EQ(factory.asked, L"de_DE");
    // The chosen values press on the width: pi fills 7 of 8 places and gets a leading blank,
    // 123456789 needs 9 digits and turns to 1.23E8 in 6, and day 0 prints as 1960-01-01.
    const double pi = 3.14159, big = 123456789.0, date = 0.0;
    double missing = std::nan("");
    EXPECT_EQ(print("BEST8.", &pi), " 3.14159");
    EXPECT_EQ(print("BEST4.", &pi), "3.14");
    EXPECT_EQ(print("8.2", &pi), "    3.14");
    EXPECT_EQ(print("BEST6.", &big), "1.23E8");
    EXPECT_EQ(print("BEST5.", &missing), "    .");
    EXPECT_EQ(print("$CHAR6.", "abc", 3), "abc   ");
    EXPECT_EQ(print("$UPCASE4.", "abcdef", 6), "ABCD");
    EXPECT_EQ(print("NLDATES10.", &date), "1960-01-01");

    /* the name is upper-cased in place; the format object keeps its own call block */
    char32_t name[] = {U'b', U'e', U's', U't'};
    QovefmtFormat* a = cmpfmt_loadTheFormat(&ctx, name, 4, CMPFMT_FORMAT);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(name[0], U'B');
    char out[16];
    int32_t n = 0;
    ASSERT_EQ(cmpfmt_FormatThreadSafe(a, nullptr, &pi, 4, 0, out, sizeof out, 0, 0, &n, nullptr), QOV_OK);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "3.14");
    EXPECT_EQ(a->call.width, 4);
    // Loading BEST again must give a separate object; a shared one would show the width 4 just
    // used.
    EXPECT_NE(ctx.best->call.width, 4) << "BEST's own object is untouched";
    EXPECT_EQ(cmpfmt_FormatThreadSafe(nullptr, nullptr, &pi, 4, 0, out, sizeof out, 0, 0, &n, nullptr), QOV_S_BADARG);
    // n held 4 from the call before, so 0 proves that the length is cleared even when the object
    // is refused.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cmpfmt_loadTheFormat(nullptr, name, 4, CMPFMT_FORMAT), nullptr);

    /* an informat reads a number */
    cmpfmt_binding in{};
    ASSERT_EQ(qovcmpfmt(&ctx, &in, "BEST12.", CMPFMT_INFORMAT), 0);
    double read = 0;
    // For an informat the roles turn round: the value is the text, 4 characters long by the first
    // further value, and the buffer is the 8-byte double that receives the number.
    ASSERT_EQ(cmpfmt_FormatThreadSafe(static_cast<QovefmtFormat*>(in.handle), nullptr, " 2.5", in.width, 0,
                                      reinterpret_cast<char*>(&read), 8, 4, 0, &n, nullptr),
              QOV_OK);
    EXPECT_EQ(read, 2.5);
}

TEST_F(FormatService, ASetUpThatFailsHalfWayIsReleasedAsFarAsItWent) {
    /* no locale: the error word, the journal's status, nothing else made */
    factory.refuse = true;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"program", &ctx.journal), QOV_OK);
    ASSERT_NE(ctx.journal, nullptr);
    EXPECT_EQ(cmpfmt_qovinit(&ctx, nullptr, 0), 1);
    EXPECT_EQ(program.errorWord, 1);
    EXPECT_EQ(ctx.journal->lastStatus(ctx.journal), CMPFMT_S_NOLOCALE);
    // The locale comes first in the set-up, so its failure leaves the extension untouched.
    EXPECT_EQ(ctx.extension, nullptr);
    cmpfmt_qovfree(&ctx);

    /* a service provided elsewhere that is not there yet: no BEST, the locale and extension are released */
    factory.refuse = false;
    program.errorWord = 0;
    cmpfmt_runtime runtime{};
    // Locale and extension succeed, no service is made, and the set-up fails only at BEST.
    runtime.sub.serviceProvided = 1;
    ctx.runtime = &runtime;
    EXPECT_EQ(cmpfmt_qovinit(&ctx, nullptr, 0), 1);
    EXPECT_EQ(ctx.journal->lastStatus(ctx.journal), CMPFMT_S_NOBEST);
    EXPECT_EQ(program.service, nullptr);
    EXPECT_NE(ctx.locale, nullptr);
    cmpfmt_qovfree(&ctx);
    EXPECT_EQ(ctx.locale, nullptr);
    EXPECT_EQ(ctx.extension, nullptr);
    cmpfmt_qovfree(&ctx);   /* twice is harmless */

    /* the service that another owner provides, wrapped behind the extension's tag */
    ASSERT_EQ(cmpfmt_qovinit(&ctx, nullptr, 0), 1);
    // The failed set-up left its extension in the context, and the test uses it to play the
    // service's other owner.
    QovefmtService* svc = ctx.extension->makeService(ctx.extension, nullptr);
    ASSERT_EQ(svc->init(svc, ctx.locale), QOV_OK);
    // Matches the layout serviceOf reads: the tag's four 4-byte characters, then the table
    // pointer.
    struct Wrapper {
        char32_t tag[4];
        QovefmtService* table;
    } wrapper{{U'E', U'F', U'M', U'T'}, svc};
    program.service = &wrapper;
    // This call keeps the locale and extension of the failed one and only has BEST left to bind,
    // through the wrapper.
    ASSERT_EQ(cmpfmt_qovinit(&ctx, nullptr, 0), 0);
    ASSERT_NE(ctx.best, nullptr);
    cmpfmt_binding b{};
    EXPECT_EQ(qovcmpfmt(&ctx, &b, "F6.1", CMPFMT_FORMAT), 0);
    cmpfmt_qovfree(&ctx);
    EXPECT_EQ(program.service, &wrapper) << "a service the context did not make stays its owner's";
    svc->release(svc);
    // The wrapper is a local, and TearDown calls cmpfmt_qovfree, which reads through
    // program.service; left set, it would point to a dead object.
    program.service = nullptr;
    ctx.runtime = nullptr;

    /* a program that needs no set-up */
    program.noSetup = 1;
    EXPECT_EQ(cmpfmt_qovinit(&ctx, nullptr, 0), 0);
    EXPECT_EQ(ctx.locale, nullptr);
    // cmpfmt_qovfree does not release the journal, so the test that created it destroys it.
    ctx.journal->destroy(ctx.journal);
    ctx.journal = nullptr;
}

}  // namespace
