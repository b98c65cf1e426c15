/*
** Tests of the method language's grammar getter: the block it fills (its
** header words, counts and terminal order, equal on every call) and the
** host engine recognising, under that block, the method text the
** portfolio perturbation module generates and hand-written methods, while
** reporting text that is not the language.
*/
#include "qovmethg.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qovext.h"
#include "qovportpert.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

/* Terminal t (1-based) of the block's symbol table. */
std::string terminal(const QovParseControl& c, int32_t t) {
    // The index gives the place of a length byte, and the name follows it. The length is passed on
    // because the text is not read up to a NUL.
    const uint16_t at = c.symbolIndex[t - 1];
    return std::string(reinterpret_cast<const char*>(c.symbolTable + at + 1), c.symbolTable[at]);
}

/* Recognising program text under the language's block: the engine's result and the errors it reported. */
struct Recognise {
    // Raw aligned storage that qovp_task turns into the engine's task. It is a member so that it
    // lasts for the whole run.
    alignas(16) uint8_t task[QOVP_TASK_BLOCK_SIZE]{};
    QovpSource src{};
    QovMethGrammarBlock block{};
    std::string text;
    // Errors add up over runs, as run does not clear them; use a new Recognise for each text.
    std::vector<std::string> errors;

    int32_t run(const std::string& program) {
        // Must come before the callback is set, because the getter zeroes the whole block and
        // would wipe it out.
        qovmethg(&block);
        block.pcb.tokenCallback = xttk;
        QovpParseTask* t = qovp_task(task);
        t->source = &src;
        // The lambda captures nothing, so it can serve as a plain function pointer; the object
        // reaches it through reportUser. Reports of other severities are dropped.
        t->report = [](void* user, int32_t severity, int32_t line, int32_t, const char* msg) {
            if (severity == QOVP_REPORT_ERROR)
                static_cast<Recognise*>(user)->errors.push_back("line " + std::to_string(line) + ": " + msg);
        };
        t->reportUser = this;
        // The source points into this copy, so text must not change until the engine has finished.
        text = program;
        src = QovpSource{};
        src.text = text.data();
        src.length = static_cast<int64_t>(text.size());
        src.line = 1;
        src.column = 1;
        const int32_t rc = xsproc(&block.pcb, task, 0, nullptr, 0, 0);
        // Released only after the parse; the collected errors are strings of their own and outlive
        // it.
        qovp_task_release(t);
        return rc;
    }
};

TEST(MethodGrammar, EveryCallFillsTheSameBlockOfTheLanguagesHeaderCountsAndTerminals) {
    QovMethGrammarBlock a, b;
    // Two different fillings, so a byte the getter left alone would differ between the blocks and
    // fail the memcmp, the 16 reserved bytes included.
    memset(&a, 0xAB, sizeof a);
    memset(&b, 0x11, sizeof b);
    EXPECT_EQ(qovmethg(&a), &a);
    EXPECT_EQ(qovmethg(&b), &b);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "equal blocks over different garbage, the same table addresses";
    // Read as raw words and not through the field names, so the test checks the layout in memory
    // too. The third word, 248, equals QOVMETHG_TERMINALS.
    uint16_t words[4];
    memcpy(words, &a, sizeof words);
    EXPECT_EQ(words[0], 2);
    EXPECT_EQ(words[1], 249);
    EXPECT_EQ(words[2], 248);
    EXPECT_EQ(words[3], a.pcb.parseListCount);
    // By the offsets asserted in the header these are neverCost, repairSpan and insertionCount,
    // and the word at 192 is tokenClassCount.
    int16_t at128[3], at192 = 0;
    memcpy(at128, reinterpret_cast<const char*>(&a) + 128, sizeof at128);
    memcpy(&at192, reinterpret_cast<const char*>(&a) + 192, sizeof at192);
    EXPECT_EQ(at128[0], 127);
    EXPECT_EQ(at128[1], 63);
    EXPECT_EQ(at128[2], static_cast<int16_t>(a.pcb.insertionCount));
    EXPECT_EQ(at192, 19);
    // The getter sets no callbacks; a user of the block adds its own, as Recognise does with xttk.
    EXPECT_EQ(a.pcb.tokenCallback, nullptr);
    EXPECT_EQ(a.pcb.semanticCallback, nullptr);
    /* the fixed order: token classes, operators, keywords, the end marker */
    const struct {
        int32_t t;
        const char* name;
    } order[] = {{1, "ENDJB"}, {19, "RESERVED5"}, {20, "!"}, {23, "$NEVER$$$"}, {36, ","}, {49, "@"}, {50, "@@"},
                 {51, "ABORT"}, {145, "METHOD"}, {218, "TYPE$"}, {237, "_TEMPORARY_$"}, {247, "~>"}, {248, "$$$"}};
    // Samples at the borders between groups catch a shift in the numbering: 19 is the last token
    // class, 20 the first operator, 51 the first keyword listed here and 248 the end marker. One
    // symbol added or lost in between would move the later names.
    for (const auto& x : order) EXPECT_EQ(terminal(a.pcb, x.t), x.name) << "terminal " << x.t;
}

/* The client procedure and the grid extension export the getter by name; each fills the same tables. */
TEST(MethodGrammar, BothDeliverablesExportTheGetterByName) {
    QovMethGrammarBlock own;
    qovmethg(&own);
    const std::string dir = qovt::libraryDirectory();
    ASSERT_FALSE(dir.empty());
    // Each library is loaded on its own and asked for the getter by name, so a missing export
    // shows up as a null from dlsym.
    for (const char* library : {"libmorvane.so", "libostrel.so"}) {
        SCOPED_TRACE(library);
        // RTLD_LOCAL keeps the library's symbols out of the global scope, and dlsym on this handle
        // finds the library's getter and not the one linked into the test.
        void* lib = dlopen((dir + "/" + library).c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto get = reinterpret_cast<QovMethGrammarBlock* (*)(QovMethGrammarBlock*)>(dlsym(lib, "qovmethg"));
        ASSERT_NE(get, nullptr);
        QovMethGrammarBlock theirs;
        EXPECT_EQ(get(&theirs), &theirs);
        // The blocks cannot be compared whole, since each library may hold its tables at other
        // addresses. The 8 header bytes, the extents and then the contents of two tables are
        // compared instead.
        EXPECT_EQ(memcmp(&theirs, &own, 8), 0) << "the header words";
        EXPECT_EQ(memcmp(&theirs.pcb.extent, &own.pcb.extent, sizeof own.pcb.extent), 0);
        // The length comes from the test's own block; the extents were compared just before, so a
        // difference in size is reported first.
        EXPECT_EQ(memcmp(theirs.pcb.symbolTable, own.pcb.symbolTable, own.pcb.extent.symbolBytes), 0);
        // The count is in entries of two bytes, hence the factor 2.
        EXPECT_EQ(memcmp(theirs.pcb.parseList, own.pcb.parseList, 2 * static_cast<size_t>(own.pcb.parseListCount)), 0);
        // Comes last because the pointers in theirs lead into the library's memory.
        dlclose(lib);
    }
}

/*
** Every kind of line the perturbation module writes (trace on, so the
** journal shows the text it compiles): a cap, a rule on the instrument,
** a filter with a nested bound, doubled quotes and an exponent.
*/
TEST(MethodGrammar, TheEngineRecognisesTheGeneratedPerturbationMethods) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SHARED;
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"MethGrammarTest", nullptr);
    ASSERT_NE(pool, nullptr);
    // The zeroed NameInfo supplies the NUL after the copied name, so the name must be shorter than
    // the field.
    auto var = [](const char* name, uint8_t kind, int32_t length) {
        NameInfo v{};
        memcpy(v.name, name, strlen(name));
        v.kind = kind;
        v.attr[0] = length;
        return v;
    };
    const std::vector<NameInfo> vars = {var("Notional", 1, 8), var("InstID", 2, 12), var("Desk", 2, 8),
                                        var("Rate", 1, 8), var("COUNTERPARTYID", 2, 8)};
    const double none = std::numeric_limits<double>::quiet_NaN();
    // The 5 is the number of entries in vars and has to follow any change to that list.
    PortPertSet* set = ppertReset(nullptr, 0, pool, k.h->defaultJournal, vars.data(), 5, 1, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->grammar, reinterpret_cast<void*>(&qovmethg)) << "the compiler is given the language's getter";
    ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 0, PPERT_KIND_BASE, 0, 100, 150, none, nullptr, PPERT_CHANGE_ADD, 0, 0,
                                  nullptr), 0);
    // Text is passed with its length, here 3 for ABC, and the filter below has 10 characters
    // including the final point.
    ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 2, PPERT_KIND_BASE, 1, 0, none, none, "X", 1, PPERT_RULE_INSTID, 3,
                                  "ABC"), 0);
    ASSERT_EQ(ppertSetNumScenarios(set, 2), QOV_OK);
    ASSERT_EQ(ppertSetScenario(set, 0, 2, "Shock", "V1"), 0);
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 0, 3, 0, 0, 0.1234567890123, none, 0.05, nullptr, PPERT_RULE_FILTER, 10,
                                      "Rate GT 0.", 3), 0);
    // Both the new value and the rule's text contain a single quote, so the generated method has
    // to double it in two places.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 1, 2, 0, 6, 0, none, none, "O'Neil", PPERT_RULE_CPTYTYPE, 4, "it's", 1), 0);
    ASSERT_EQ(ppertSetScenario(set, 1, 1, "Level", "V2"), 0);
    // A value this small brings the exponent form into the generated text.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 1, 0, 0, 0, 0, -2.5e-7, none, none, nullptr, 0, 0, nullptr, 1), 0);
    // Flushed before the captured lines are cleared, so that waiting output from the setup cannot
    // turn up later among the generated lines. The second flush, after ppertGenerate, brings in
    // the whole program before it is read.
    k.h->defaultJournal->flush(k.h->defaultJournal);
    k.captured.lines.clear();
    ASSERT_EQ(ppertGenerate(set, 1, 0), QOV_OK);
    k.h->defaultJournal->flush(k.h->defaultJournal);
    std::string program;
    int32_t methods = 0;
    for (const auto& l : k.captured.lines) {
        // The journal text is copied character by character into a narrow string, which suits the
        // plain ASCII used here.
        std::string t(l.text.begin(), l.text.end());
        // rfind with position 0 tests for a prefix only. The journal's 6-character prefix is not
        // part of the method text and would not parse.
        if (t.rfind("NOTE: ", 0) == 0) t.erase(0, 6);
        // The start and end messages are journal lines around the program, not statements of the
        // language.
        if (t.rfind("Start PORTFOLIO", 0) == 0 || t.rfind("End PORTFOLIO", 0) == 0) continue;
        methods += t.rfind("method ", 0) == 0 ? 1 : 0;
        program += t + "\n";
    }
    ppertClean(set);
    // The set was made from this pool, so it is cleaned before the pool is destroyed.
    pool->destroy(pool);
    // The count guards against an empty or partial capture, which could otherwise parse without
    // errors and prove nothing.
    ASSERT_EQ(methods, 3) << program;
    Recognise r;
    EXPECT_EQ(r.run(program), 0);
    EXPECT_TRUE(r.errors.empty()) << ::testing::PrintToString(r.errors) << "\n" << program;
}

/* Hand-written methods in the language's other statement forms are recognised; text outside it is reported. */
TEST(MethodGrammar, TheLanguagesStatementFormsAreRecognisedAndOtherTextIsReported) {
    // The good texts cover header options, blocks, loops, select, if, calls and the method kinds.
    // Each bad one breaks a single thing, such as an assignment without a value, so a failure
    // points to one rule.
    const struct {
        const char* what;
        const char* text;
        bool good;
    } cases[] = {
        {"header options, blocks, a run",
         "startmethod Valuation kind=pricing desc='Bond value' group=price;\n"
         "beginblock thread_init; n = 0; endblock;\n"
         "begin main; runmethod Discount; endb;\n"
         "endmethod;",
         true},
        {"groups and declarations",
         "method Flows type=project label='cash flows';\n"
         "declare double amounts[10] rate = 0.05, char ccy;\n"
         "do i = 1 to 10 by 2; amounts[i] = amounts(i - 1) ** 2 / (1 + rate); end;\n"
         "do while (n < 3); n = n + 1; end;\n"
         "select (ccy); when ('USD', 'EUR') x = 1; otherwise x = -1; end;\n"
         "if not (a eq b) and c ^= d or e <> f then call log(a, 'text' || b); else return;\n"
         "_cashflow_.NUM = 3; retain n; put n x=;\n"
         "endmethod;",
         true},
        {"every method kind", "method m kind=input; method m kind=trans; method m kind=evaluation; method m kind=postvar;"
                              " method m kind=postprocess; method m kind=postprice; method m kind=score;"
                              " method m kind=mitigate; method m kind=trade; method m kind=allocation;"
                              " method m kind=computed; method m kind=postload; method m kind=model;"
                              " method m kind=model_override; method m kind=prequery; method m kind=computed_rollup;"
                              " method m kind=rollup; method m kind=morph; method m kind=scoring;",
         true},
        {"an assignment without its value", "method m kind=price; x = ; endmethod;", false},
        {"a method kind that is not one", "method m kind=bond; endmethod;", false},
        {"an if without then", "method m kind=price; if x > 1 x = 1; endmethod;", false},
        {"an unclosed parenthesis", "method m kind=price; x = (1 + 2; endmethod;", false},
    };
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        // A new object per case, so errors from one text do not count against the next.
        Recognise r;
        r.run(x.text);
        // Only the presence of errors is compared, not their wording or the engine's return value,
        // so the messages may change without breaking the test.
        EXPECT_EQ(r.errors.empty(), x.good) << ::testing::PrintToString(r.errors);
    }
}

}  // namespace
