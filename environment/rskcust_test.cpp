/*
** Tests of METHOD and BLOCK through the host compiler's face: labels and
** jumps of a compilation, the refusals with their messages, the catalogue
** statements' operands, and a method written to a catalogue, reloaded by
** RUNMETHOD in a second compilation, copied, listed and deleted.
*/
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "qovimage.h"
#include "rskmeth.h"
#include "support/zproc_test.h"

namespace {

// One compilation is live at a time: st is the method state, r the compiler record it holds, and
// errors gathers what the front end reports. Tests call compile() and then look at the statement
// list, the stored methods and the log lines of the session. fresh() ends the current compilation
// and starts the next, so anything fetched from st or r has to be fetched again after it.
class MethodFace : public ProcTest {
protected:
    RskMethodState* st = nullptr;
    CmpRecord* r = nullptr;
    std::vector<std::string> errors;
    void SetUp() override {
        // The base set-up comes first because s(), used on the next line and in fresh(), is the
        // session of the base fixture.
        ProcTest::SetUp();
        qovBindAnchors(s()->anchor, nullptr);
        fresh();
    }
    void TearDown() override {
        // The compilation is ended while the session of the base fixture and the bound anchors
        // still stand; both are taken down after it.
        if (r != nullptr) rskcompe(r);
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    static void onError(CmpErrorContext* e, void*, void* c) {
        static_cast<MethodFace*>(c)->errors.push_back(std::to_string(e->position / 256) + ": " +
                                                      (e->text != nullptr ? e->text : ""));
    }
    /* A new compilation (the compiler record made by the bridge). */
    void fresh() {
        if (r != nullptr) rskcompe(r);
        st = rskcompi(nullptr, nullptr, nullptr, onError, cmphact, 0, 0);
        ASSERT_NE(st, nullptr);
        r = st->compiler;
        // The compiler record exists only once rskcompi has returned, so the context for onError
        // is filled in afterwards.
        r->errorContext = this;
        // Cleared last, so that messages from ending the old compilation or starting the new one
        // are not counted by a test.
        errors.clear();
        s()->lines.clear();
    }
    QovStatus compile(const std::string& text) { return cmpcomp(r, text.data(), static_cast<int64_t>(text.size())); }
    /* The host statements as "kind keyword label>target|text". */
    std::vector<std::string> stmts() {
        std::vector<std::string> out;
        for (CmpStmt* s = r->stmts; s != nullptr; s = s->next) {
            std::string t = std::to_string(s->kind);
            // Only GOTO statements show their keyword. A jump with no label and no text reads "5
            // GOTO>xPASTMETHx0", a labelled ENDBLOCK reads "8 xBBLx1|ENDBLOCK;".
            if (std::memcmp(s->keyword, "GOTO", 4) == 0) t += " GOTO";
            if (s->label != nullptr) t += std::string(" ") + s->label;
            if (s->target != nullptr) t += std::string(">") + s->target;
            if (s->text != nullptr) t += "|" + std::string(s->text, static_cast<size_t>(s->textLength));
            out.push_back(t);
        }
        return out;
    }
    /* Log lines of message n of the method store (matched by its text up to the first argument). */
    int msgs(int32_t n) {
        const char* text = nullptr;
        int64_t len = 0;
        // The expected wording is taken from the message store itself. An unreadable or too short
        // message gives -1, so a test that expects 0 lines fails as well instead of passing by
        // accident.
        if (wkread(RSKM_GROUP, n, &text, &len) != 0 || len < 4) return -1;
        std::string t(text + 3, static_cast<size_t>(len - 3));
        // The fixed text before the first argument and after the last one must both occur in a log
        // line. From "Method %s has %d blocks." head is "Method " and tail is " blocks.". A
        // message without arguments is matched as a whole, with an empty tail that fits any line.
        std::string head = t.substr(0, t.find('%')), tail;
        size_t last = t.rfind('%');
        if (last != std::string::npos) {
            // Looking for the conversion letter instead of stepping over two characters lets forms
            // such as "%.*s" be skipped correctly.
            size_t k = t.find_first_of("sd", last);
            tail = k != std::string::npos ? t.substr(k + 1) : std::string();
        }
        int count = 0;
        for (const std::string& l : lines(1))
            count += l.find(head) != std::string::npos && l.find(tail) != std::string::npos ? 1 : 0;
        return count;
    }
    /* Assign libref to a fresh directory below WORK. */
    std::string library(const char* libref) {
        std::string d = work() + "/" + libref;
        ::mkdir(d.c_str(), 0700);
        char lr[9];
        // The libref is passed blank-padded to eight characters, "MYLIB" as "MYLIB" and three
        // blanks; the ninth byte is for the terminator.
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        EXPECT_EQ(xhlasn2(lr, nullptr, d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), XO_OK);
        return d;
    }
};

// The five lines from METHOD to ENDMETHOD are what a catalogue later gives back; the RUNMETHOD
// line belongs to the program and is not stored with the method.
const char* kBond =
    "METHOD BondPV KIND=PRICE DESC='Plain bond present value';\n"
    "  BEGINBLOCK MAIN;\n"
    "    pv = 100 / (1 + rate);\n"
    "  ENDBLOCK;\n"
    "ENDMETHOD;\n"
    "RUNMETHOD BondPV MAIN;\n";

TEST_F(MethodFace, MethodsBecomeLabelledSectionsJumpedOverAndRunmethodACall) {
    ASSERT_EQ(compile(kBond), 0);
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(r->errorStatus, 0) << (errors.empty() ? "" : errors[0]);
    // The opening GOTO leads to xPASTMETHx0 behind ENDMETHOD, so running straight through never
    // enters the method body. RUNMETHOD reaches it by calling xBBLx0, the label of BEGINBLOCK
    // MAIN.
    const std::vector<std::string> want = {
        "5 GOTO>xPASTMETHx0",
        "14 xLBLx0|METHOD BondPV KIND=PRICE DESC='Plain bond present value';",
        "14 xBBLx0|BEGINBLOCK MAIN;",
        "1|pv = 100 / (1 + rate);",
        "8 xBBLx1|ENDBLOCK;",
        "8 xLBLx1|ENDMETHOD;",
        "14 xPASTMETHx0",
        "6>xBBLx0|RUNMETHOD BondPV MAIN;",
    };
    EXPECT_EQ(stmts(), want);
    // The method was defined as BondPV and is looked up in lower case: names are found whatever
    // their case.
    RskMethod* m = find_method(st, "bondpv", 6);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, 'P');
    EXPECT_STREQ(m->label, "Plain bond present value");
    EXPECT_EQ(m->defined, 1);
    EXPECT_EQ(m->referenced, 1);
    EXPECT_EQ(rskcompm(r, "BONDPV", 6), 1);
    /* the front end read the method and the names it uses were declared */
    EXPECT_NE(cmpsyms(r, "PV", 2), nullptr);
    EXPECT_NE(cmpsyms(r, "rate", 4), nullptr);
    EXPECT_EQ(m->firstSymbol, cmpsyms(r, "pv", 2));
}

TEST_F(MethodFace, LabelsNumberMethodsAndJumpsInOrderRunmethodFallsBackToMainThenTheMethod) {
    ASSERT_EQ(compile("method a kind=input; x = 1; endmethod;\n"
                      "method b kind=project; beginblock init; y = 2; endblock; endmethod;\n"
                      "method c kind=trans; beginblock term; endblock; beginblock main; endblock; endmethod;\n"
                      "runmethod a; runmethod b init; runmethod c;\n"), 0);
    EXPECT_EQ(r->returnCode, 0);
    std::vector<std::string> calls, labels;
    for (CmpStmt* s = r->stmts; s != nullptr; s = s->next) {
        if (s->target != nullptr) calls.push_back(s->target);
        if (s->label != nullptr) labels.push_back(s->label);
    }
    // Method a has no block, so its call goes to the method label xLBLx0. Method b is called at
    // its INIT block, xBBLx0. Method c names no block and gets MAIN at xBBLx4, although its TERM
    // block, xBBLx2, comes first.
    const std::vector<std::string> wantCalls = {"xPASTMETHx0", "xPASTMETHx1", "xPASTMETHx2", "xLBLx0", "xBBLx0", "xBBLx4"};
    EXPECT_EQ(calls, wantCalls);
    // Methods and blocks take two numbers apiece, one for the start and one for the end, from
    // separate counters that run on across methods. Method b thus has xLBLx2 and xLBLx3 around
    // xBBLx0 and xBBLx1, and the blocks of c go on from xBBLx2.
    const std::vector<std::string> wantLabels = {"xLBLx0", "xLBLx1", "xPASTMETHx0", "xLBLx2", "xBBLx0", "xBBLx1", "xLBLx3",
                                                 "xPASTMETHx1", "xLBLx4", "xBBLx2", "xBBLx3", "xBBLx4", "xBBLx5",
                                                 "xLBLx5", "xPASTMETHx2"};
    EXPECT_EQ(labels, wantLabels);
    // Blocks present are bits counted from the high end of the byte: MAIN is number 2 (see
    // rskcompn) and gives 0x20, TERM is number 4 and gives 0x08, together 0x28.
    EXPECT_EQ(find_method(st, "C", 1)->flags[0], 0x80 >> 4 | 0x80 >> 2);
}

TEST_F(MethodFace, RefusalsGiveTheirMessagesAndFailTheCompilation) {
    // Texts exactly at the limit and one past it: 32 characters are accepted for a name and 40 for
    // a description, while 33 and 41 are refused.
    const std::string n32(32, 'n'), n33(33, 'n'), l40(40, 'l'), l41(41, 'l');
    struct Case {
        std::string text;
        int32_t message;     /* 0: none, -1: a log line */
        int32_t rc;
    };
    // Which blocks are allowed depends on the kind: INIT is refused in a PRICE method but accepted
    // in a PROJECT method. The duplicate case spells the second name in upper case, since m and M
    // count as the same method.
    const Case cases[] = {
        {"method " + n32 + " kind=price; endmethod;", 0, 0},
        {"method " + n33 + " kind=price; endmethod;", 1002, 3000},
        {"method m kind=price desc='" + l40 + "'; endmethod;", 0, 0},
        {"method m kind=price desc='" + l41 + "'; endmethod;", 1007, 3000},
        {"method m; endmethod;", 1005, 3000},
        {"method m kind=price; method n kind=price; endmethod;", 1000, 3000},
        {"do i = 1 to 2; method m kind=price; endmethod; end;", 1001, 3000},
        {"method m kind=price; endmethod; method M kind=price; endmethod;", 1003, 3000},
        {"endmethod;", 1034, 3000},
        {"method m kind=price; beginblock main; endmethod;", 1035, 3000},
        {"method m kind=price; beginblock main; beginblock init; endblock; endblock; endmethod;", 2000, 3000},
        {"beginblock main; endblock;", 2001, 3000},
        {"method m kind=price; beginblock main; endblock; beginblock main; endblock; endmethod;", 2003, 3000},
        {"method m kind=price; endblock; endmethod;", 2009, 3000},
        {"method m kind=price; beginblock init; endblock; endmethod;", 2008, 3000},
        {"method m kind=project; beginblock init; endblock; endmethod;", 0, 0},
        {"runmethod nothere;", 1008, 3000},
        {"method m kind=price; beginblock main; endblock; endmethod; runmethod m term;", 1020, 3000},
        {"method m kind=price; x = 1;", -1, 3000},
    };
    for (const Case& c : cases) {
        // Most cases define a method m, so without a new compilation the next one would be refused
        // as a duplicate.
        fresh();
                s()->lines.clear();
        // A refused statement does not make the call itself fail; the refusal shows only in
        // returnCode and in the log.
        ASSERT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(r->returnCode, c.rc) << c.text;
        if (c.message > 0) {
            EXPECT_EQ(msgs(c.message), 1) << c.text;
        } else if (c.message == -1) {
            EXPECT_TRUE(anyLineHas("ENDMETHOD statement missing.")) << c.text;
        } else {
            // Indexing lines(1)[0] is harmless here because the streamed text is evaluated only
            // when the expectation fails, and then there is a line.
            EXPECT_TRUE(lines(1).empty()) << c.text << ": " << lines(1)[0];
        }
    }
    /* the end check says nothing when the compilation failed before */
    fresh();
    s()->lines.clear();
    // The stray ENDBLOCK has already failed the compilation, so the METHOD left open at the end
    // adds no second message.
    compile("method m kind=price; endblock; x = 1;");
    EXPECT_FALSE(anyLineHas("ENDMETHOD statement missing."));
    /* names with characters other than letters, digits and "_" */
    fresh();
    // The quoted form with n after it lets a name with a hyphen get through as one name, so that
    // the method code's own check has to refuse it.
    compile("method 'a-b'n kind=price; endmethod;");
    EXPECT_EQ(r->returnCode, 3000);
    EXPECT_TRUE(anyLineHas("contains unsupported characters"));
}

TEST_F(MethodFace, CatalogueStatementOperands) {
    ASSERT_EQ(compile("copymethod outlib=newcat method=mylib.methods.BondPV;\n"
                      "convertmethod outcat=lib2.cat2 method=old.cat;\n"
                      "copymethod outlib=x method=y;\n"), 0);
    // Operands are kept once for each kind of statement. The second COPYMETHOD draws message 1021,
    // and the values checked here are still those of the first.
    const RskOperands& cp = st->ops[RSKM_OPS_COPY];
    // A one-level catalogue gets WORK in front. In a three-level METHOD operand the first two
    // levels are the catalogue and the last is the method; with two levels, as in old.cat below,
    // there is only a catalogue and the method name stays empty.
    EXPECT_STREQ(cp.outCatalog.text, "WORK.newcat");
    EXPECT_STREQ(cp.methodCatalog.text, "mylib.methods");
    EXPECT_STREQ(cp.methodName.text, "BondPV");
    EXPECT_EQ(msgs(1021), 1);
    const RskOperands& cv = st->ops[RSKM_OPS_CONVERT];
    EXPECT_STREQ(cv.outCatalog.text, "lib2.cat2");
    EXPECT_STREQ(cv.methodCatalog.text, "old.cat");
    EXPECT_EQ(cv.methodName.length, 0);
    /* CONVERTMETHOD: no store holds an old entry, each named method is refused */
    EXPECT_EQ(msgs(1026), 0);
    fresh();
    ASSERT_EQ(compile("convertmethod outlib=a.b method=old.cat.m1;"), 0);
    EXPECT_EQ(msgs(1026), 1);
    struct Case { const char* text; int32_t message; };
    // DELETEMETHOD needs a method name and not just a catalogue, OUTLIB takes at most two levels
    // and METHOD at most three. These operand errors give return code 2000, not the 3000 of the
    // structural refusals.
    const Case bad[] = {
        {"deletemethod method=mylib.methods;", 1025},
        {"copymethod outlib=a.b.c method=x.y;", 1023},
        {"copymethod outlib=a.b method=w.x.y.z;", 1024},
    };
    for (const Case& c : bad) {
        fresh();
                ASSERT_EQ(compile(c.text), 0);
        EXPECT_EQ(r->returnCode, 2000) << c.text;
        EXPECT_EQ(msgs(c.message), 1) << c.text;
    }
}

TEST_F(MethodFace, WrittenReloadedThroughTheCatalogueListCopiedListedAndDeleted) {
    std::string dir = library("MYLIB");
    // Names the catalogue that rskcompw writes to, so it has to be set before that call.
    r->modelCatalog = "MYLIB.METHODS";
    ASSERT_EQ(compile(kBond), 0);
    ASSERT_EQ(r->returnCode, 0);
    ASSERT_EQ(rskcompw(r), 0);
    struct stat sb{};
    EXPECT_EQ(::stat((dir + "/methods").c_str(), &sb), 0);

    /* a second compilation finds the method through the catalogue list and RUNMETHOD */
    fresh();
    const char* const list[] = {"mylib.methods"};
    r->catalogs = list;
    r->catalogCount = 1;
    // No METHOD statement is compiled here, so the definition checked below can only have come
    // from the catalogue.
    ASSERT_EQ(compile("RUNMETHOD BondPV;\n"), 0);
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(r->errorStatus, 0) << (errors.empty() ? "" : errors[0]);
    RskMethod* m = find_method(st, "BONDPV", 6);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->defined, 1);
    EXPECT_EQ(m->kind, 'P');
    EXPECT_STREQ(m->label, "Plain bond present value");
    std::vector<std::string> got = stmts();
    ASSERT_GE(got.size(), 2u);
    // The call stands first, with no GOTO before it, since the program text has no method to jump
    // over. The loaded source is somewhere further on, so the loop searches the whole list for it.
    EXPECT_EQ(got[0], "6>xBBLx0|RUNMETHOD BondPV;");
    bool sawSource = false;
    for (const std::string& s2 : got) sawSource |= s2 == "1|pv = 100 / (1 + rate);";
    EXPECT_TRUE(sawSource);

    /* copied into another catalogue, listed there, deleted from the first */
    fresh();
    ASSERT_EQ(compile("COPYMETHOD OUTLIB=mylib.newcat METHOD=mylib.methods.BondPV;\n"), 0);
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(msgs(1027), 0);
    // A hand-made method that points at the new catalogue reads the copy directly, without
    // RUNMETHOD and its catalogue list, so the original cannot be picked up instead.
    RskMethod* probe = create_method(st, "BondPV", 6, nullptr);
    std::snprintf(probe->sourceCatalog, sizeof probe->sourceCatalog, "MYLIB.NEWCAT");
    RskSource src{};
    src.pool = st->pool;
    ASSERT_EQ(load_method_ds(r, probe, st->pool, nullptr, &src, nullptr), 0);
    ASSERT_EQ(rskmLines(&src), 0);
    // METHOD, BEGINBLOCK, the assignment, ENDBLOCK and ENDMETHOD.
    ASSERT_EQ(src.lineCount, 5);
    EXPECT_STREQ(src.lines[0].text, "METHOD BondPV KIND=PRICE DESC='Plain bond present value';");
    EXPECT_STREQ(src.lines[4].text, "ENDMETHOD;");

    fresh();
    ASSERT_EQ(compile("DELETEMETHOD METHOD=mylib.methods.BondPV;\n"), 0);
    EXPECT_EQ(r->returnCode, 0);
    RskMethod* gone = create_method(st, "BondPV", 6, nullptr);
    std::snprintf(gone->sourceCatalog, sizeof gone->sourceCatalog, "MYLIB.METHODS");
    // The same kind of direct load now gives -1, which shows that the entry itself is gone and not
    // just its listing.
    EXPECT_EQ(load_method_ds(r, gone, st->pool, nullptr, nullptr, nullptr), -1);
    /* a catalogue that does not exist loads nothing, and a missing method deletes nothing */
    std::snprintf(gone->sourceCatalog, sizeof gone->sourceCatalog, "MYLIB.NOSUCH");
    EXPECT_EQ(load_method_ds(r, gone, st->pool, nullptr, nullptr, nullptr), -1);
}

TEST_F(MethodFace, KindNamesAndSectionNames) {
    char buf[16];
    EXPECT_EQ(kindName('P', buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "PRICE");
    // PRICE needs five characters and a terminator, so a buffer of 5 is refused with 0 and not
    // filled with a cut name.
    EXPECT_EQ(kindName('P', buf, 5), 0);
    EXPECT_EQ(kindName('X', buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "*UNDEF*");
    char t[32];
    NameValue nv{sizeof t, 0, t};
    EXPECT_EQ(expand_method_kind('S', &nv), 7);
    // Compared over the returned length, as the test does not count on a terminator in the buffer.
    EXPECT_EQ(std::string(t, 7), "SCORING");
    EXPECT_EQ(expand_method_kind('?', &nv), 9);
    EXPECT_STREQ(rskcompn(2), "MAIN");
    EXPECT_STREQ(rskcompn(5), "AGE_INDEX");
    EXPECT_STREQ(rskcompn(6), "UNDEFINED");
    EXPECT_EQ(rskcompm(r, "X", 1), 0);
}

TEST_F(MethodFace, CompileErrorsInsideAProjectItemNameItsMethod) {
    CmpItem item{"Swap1", 5, 'P', {}, 10, 20};
    struct Case { int64_t position; int32_t code; const char* text; const char* want; };
    const Case cases[] = {
        {15 * 256 + 3, 0, nullptr, "0x80FFC841: line 5 of the PRICE method Swap1."},
        {25 * 256, 0, nullptr, "0x80FFC840: the PRICE method Swap1."},
        {12 * 256, 7, "Unknown name.", "0x80FFC842: the PRICE method Swap1: Unknown name."},
        {12 * 256, -1, nullptr, "0x80FFC840: the PRICE method Swap1."},
    };
    cmpErrCallback(nullptr, nullptr, r);   /* no current item: nothing */
    EXPECT_TRUE(lines(1).empty());
    r->itemTable = &item;
    // Items are counted from 1, and 0 stands for no current item.
    r->currentItem = 1;
    for (const Case& c : cases) {
        s()->lines.clear();
        CmpErrorContext e{c.position, c.code, 0, c.text};
        cmpErrCallback(&e, nullptr, r);
        ASSERT_EQ(lines(1).size(), 1u);
        EXPECT_NE(lines(1)[0].find(c.want), std::string::npos) << lines(1)[0];
    }
    // The item is a local variable while the compiler record lives until TearDown, so the pointer
    // is taken back first.
    r->itemTable = nullptr;
}

}  // namespace
