/*
** Tests of compiled-model symbols: a symbol written and read back into a
** second compilation, subtypes made regular, conflicts with a symbol of
** the same name, character matrices with NUL bytes, matrix dimensions
** without a stored size, array elements from names, estimates by date,
** name lists, and dynamic character values.
*/
#include "cmpxmlsym.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmpfmt.h"
#include "qovimage.h"
#include "support/zproc_test.h"

namespace {

// Writes symbols of one compilation as XML entries and reads them into a second one, so that what
// comes back can have come from the text alone. The fixture holds the session, the pool and one
// XML handle; Compilation adds a record, a compile context and a journal whose statuses the tests
// compare. Inserting appends to the handle's text, and parsed() turns that text into a map list
// and resets the handle for the next symbol. Tests of faulty or unusual records skip the writing
// and give hand-made XML to parse(). The last two tests change bytes of a valid record at random
// and send texts through a pair of small transcoders.
cmpxml_vstring vs(const char* s) { return cmpxml_vstring{0, static_cast<int64_t>(strlen(s)), s}; }

/* A journal that records the statuses written to it. */
struct StatusJournal {
    // This has to stay the first member: record() is given the address of j and casts it back to
    // the StatusJournal around it.
    QOVJournal j{};
    std::vector<QovStatus> statuses;
    // The level and the message arguments are dropped, so the tests see which statuses were
    // written and in what order, but not their texts.
    static QovStatus record(QOVJournal* j, int32_t, QovStatus st, va_list) {
        reinterpret_cast<StatusJournal*>(j)->statuses.push_back(st);
        return 0;
    }
    StatusJournal() { j.StatusToJnl = record; }
};

/* Numbers of the 4-byte text, as the context's informat reader. */
int32_t readBest(void*, const char32_t* text, int32_t n, double* out) {
    // Narrowing each character to one byte is enough here, since the numbers the tests use are
    // plain ASCII.
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += static_cast<char>(text[i]);
    char* end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    // A number must use up the whole text: "5" gives 5.0 and 0, while "NOSUCH" stops strtod at its
    // first character and gives 1. An empty text fails the same way.
    return end != s.c_str() && *end == '\0' ? 0 : 1;
}

/* One compilation: its record and compile context. */
struct Compilation {
    CmpRecord r{};
    StatusJournal journal;
    CmpCompileContext ctx{};
    explicit Compilation(QOVPool* pool) {
        // The parameters point into the record itself, so the return code and error status set by
        // the compiler end up in r.
        CmpInitParams ip{&r.returnCode, &r.errorStatus, nullptr, nullptr};
        EXPECT_EQ(cmpinit(&r, &ip, 1), 0);
        EXPECT_EQ(cmppy(&r), 0);
        ctx.record = &r;
        ctx.journal = &journal.j;
        ctx.pool = pool;
        ctx.informat = readBest;
        // The matrix test depends on this number: 3 threads there give a threadCopyCount of 2.
        ctx.threads = 3;
    }
    ~Compilation() {
        // The context gets a parser when a call needs one, so the pointer stays null in tests that
        // parse through xml_to_ml alone.
        if (ctx.parser != nullptr) delete_xml_parser(ctx.parser);
        cmprelease(&r);
    }
    CmpSymbol* sym(const char* name, char kind, char type) {
        return cmpsymdx(&r, name, static_cast<int32_t>(strlen(name)), kind, type, 0);
    }
};

class CmpxmlSym : public ProcTest {
protected:
    QOVPool* pool = nullptr;
    cmpxml_handle* h = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        // The anchor belongs to the session, so the base SetUp must have made that session first.
        // TearDown unbinds it last, after the base class has finished.
        qovBindAnchors(s()->anchor, nullptr);
        pool = k.h->qovPoolCreate(k.h, nullptr, L"SYMTEST", nullptr);
        cmpxml_vstring t = vs("work.syms"), m = vs("m");
        h = cmpxml_output(&t, &m, nullptr);
        ASSERT_NE(h, nullptr);
        // After the reset the text is empty, which the tests comparing the whole of xml() rely on.
        cmpxml_insertReset(h);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp fails, and then there is no handle to
        // clean up.
        if (h != nullptr) cmpxml_cleanup(h);
        pool->destroy(pool);
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    std::string xml() { return std::string(h->xml.text, static_cast<size_t>(h->xml.length)); }
    /* The handle's text as a map list (reset for the next symbol). */
    MapList* parsed() {
        // Map lists are not freed one by one; they are made from the fixture's pool, which
        // TearDown destroys. A text that does not parse is reported with EXPECT, so the calling
        // test still runs on.
        MapList* ml = ml_create(pool);
        std::string text = xml();
        EXPECT_EQ(xml_to_ml(text.c_str(), static_cast<int64_t>(text.size()), ml), ml) << text;
        cmpxml_insertReset(h);
        return ml;
    }
    MapList* parse(const std::string& text) {
        MapList* ml = ml_create(pool);
        EXPECT_EQ(xml_to_ml(text.c_str(), static_cast<int64_t>(text.size()), ml), ml) << text;
        return ml;
    }
};

TEST_F(CmpxmlSym, ASymbolWithItsDetailsIsMadeAgainInASecondCompilation) {
    Compilation a(pool), b(pool);
    CmpSymbol* s = a.sym("RATE", 'v', 'n');
    s->status = 3;
    s->status2 = 7;
    s->maxLag = 4;
    s->size = 16;
    s->nInit = 2;
    s->maxChars = 12;
    s->flag[0] = 0x11;
    // The top bit must come back as 128 and not as a negative number, so the flag bytes have to
    // stay unsigned.
    s->flag[7] = 0x80;
    CmpSymDetails* d = cmpsymi(&a.r, s);
    d->label = const_cast<char*>("Rate of the day");
    d->labelLength = 15;
    d->format = const_cast<char*>("BEST12.");
    d->formatLength = 7;
    static double init[] = {1.5, -2};
    d->init = init;   /* numeric initial values are not written */
    CmpEstimate* e = cmpsyme(&a.r, s);
    *e = CmpEstimate{0.25, 0.01, 25, 0.001, 40, 22000, {'O', 'L', 'S', ' ', ' ', ' ', ' ', ' '}};
    ASSERT_EQ(cmpxml_insertSymbol(h, s), 0);
    EXPECT_NE(xml().find("<N n=\"Flag1\">1</N>"), std::string::npos) << "bit 0x10 of the first flag is not stored";
    CmpSymbol* back = cmpxml_extractSymbol(parsed(), &b.ctx);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(b.ctx.error, 0);
    // The lookup in lower case finds the symbol stored as RATE: names are matched without regard
    // to case, and the extracted symbol is registered in b's record.
    EXPECT_EQ(back, cmpsyms(&b.r, "rate", 4));
    EXPECT_EQ(back->type1, 'v');
    EXPECT_EQ(back->type2, 'n');
    // The test sets no subtype; a numeric symbol is given 1 on reading, as the N8 record of the
    // next test also shows.
    EXPECT_EQ(back->subtype, 1);
    EXPECT_EQ(back->status, 3);
    EXPECT_EQ(back->status2, 7);
    EXPECT_EQ(back->maxLag, 4);
    EXPECT_EQ(back->size, 16);
    EXPECT_EQ(back->nInit, 2);
    EXPECT_EQ(back->maxChars, 12u);
    EXPECT_EQ(back->flag[0], 0x01);
    EXPECT_EQ(back->flag[7], 0x80);
    ASSERT_NE(back->details, nullptr);
    EXPECT_STREQ(back->details->label, "Rate of the day");
    EXPECT_STREQ(back->details->format, "BEST12.");
    ASSERT_NE(back->details->formatBinding, nullptr);
    // The binding is no XML entry of its own but is made from the format's name while reading:
    // "BEST12." gives width 12.
    EXPECT_EQ(static_cast<cmpfmt_binding*>(back->details->formatBinding)->width, 12);
    ASSERT_NE(back->details->estimate, nullptr);
    EXPECT_EQ(back->details->estimate->value, 0.25);
    EXPECT_EQ(back->details->estimate->prob, 0.001);
    EXPECT_EQ(back->details->estimate->n, 40);
    EXPECT_EQ(back->details->estimate->date, 22000);
    // The type is eight bytes padded with blanks and has no terminator, hence the explicit length.
    EXPECT_EQ(std::string(back->details->estimate->type, 8), "OLS     ");

    /* an older estimate is ignored; a newer one replaces it */
    for (int64_t date : {21999, 22005}) {
        // The stored estimate is dated 22000. The record of 21999 leaves the value at 0.25, and
        // that of 22005 puts 22005.0 in its place.
        e->date = date;
        e->value = static_cast<double>(date);
        ASSERT_EQ(cmpxml_insertSymbol(h, s), 0);
        // Getting the same pointer again shows that a second record of the name is merged into the
        // existing symbol, so pointers to it stay valid.
        ASSERT_EQ(cmpxml_extractSymbol(parsed(), &b.ctx), back);
        EXPECT_EQ(back->details->estimate->value, date == 21999 ? 0.25 : 22005.0) << date;
    }
    EXPECT_EQ(back->details->estimate->value, 22005.0);
    EXPECT_EQ(back->details->estimate->date, 22005);

    /* a record without a name */
    EXPECT_EQ(cmpxml_extractSymbol(parse("<S n=\"Name\"><![CDATA[]]></S><S n=\"Kind\"><![CDATA[v]]></S>"), &b.ctx),
              nullptr);
    EXPECT_EQ(b.ctx.error, 1);
    // The journal has collected since b was made, so a single entry also proves that the three
    // good records before wrote no status.
    EXPECT_EQ(b.journal.statuses, std::vector<QovStatus>{CMPXML_S_NONAME});
}

TEST_F(CmpxmlSym, SubtypesAreMadeRegularAndConflictsLeaveTheSymbolAlone) {
    Compilation c(pool);
    // Reading puts the subtype right by type: numeric 8 becomes 1, character 200 becomes 64,
    // character 128 is kept, and a character record without the entry gets 64.
    struct Case {
        const char* xml;
        int16_t subtype;
    } cases[] = {
        {"<S n=\"Name\"><![CDATA[N8]]></S><S n=\"Type\"><![CDATA[n]]></S><N n=\"Subtype\">8</N>", 1},
        {"<S n=\"Name\"><![CDATA[C200]]></S><S n=\"Type\"><![CDATA[c]]></S><N n=\"Subtype\">200</N>", 64},
        {"<S n=\"Name\"><![CDATA[C128]]></S><S n=\"Type\"><![CDATA[c]]></S><N n=\"Subtype\">128</N>", 128},
        {"<S n=\"Name\"><![CDATA[C0]]></S><S n=\"Type\"><![CDATA[c]]></S>", 64},
    };
    for (const Case& k : cases) {
        CmpSymbol* s = cmpxml_extractSymbol(parse(k.xml), &c.ctx);
        ASSERT_NE(s, nullptr) << k.xml;
        EXPECT_EQ(s->subtype, k.subtype) << k.xml;
    }
    /* C200 exists as a character symbol: a numeric or an array record of the name is refused */
    CmpSymbol* c200 = cmpsyms(&c.r, "C200", 4);
    c200->status = 5;
    for (const char* xml : {"<S n=\"Name\"><![CDATA[C200]]></S><S n=\"Type\"><![CDATA[n]]></S><N n=\"Status\">9</N>",
                            "<S n=\"Name\"><![CDATA[C200]]></S><S n=\"Type\"><![CDATA[c]]></S>"
                            "<S n=\"Kind\"><![CDATA[a]]></S><N n=\"Status\">9</N>"}) {
        // Cleared in each round, so that each refusal has to set the error itself.
        c.ctx.error = 0;
        EXPECT_EQ(cmpxml_extractSymbol(parse(xml), &c.ctx), nullptr) << xml;
        EXPECT_EQ(c.ctx.error, 1);
    }
    // One message for each refused record: the first differs in type and has no kind, the second
    // has the right type and differs in kind alone.
    EXPECT_EQ(messages(166, 500).size(), 2u);
    EXPECT_NE(messages(166, 500)[0].find("C200"), std::string::npos);
    // Both refused records carry status 9. Finding 5 here means that the conflict is checked
    // before any field is stored, an order the merge must keep.
    EXPECT_EQ(c200->status, 5);
    EXPECT_EQ(c200->type2, 'c');
    // The record that made C200 had no Kind entry, so 'v' is what a missing kind becomes.
    EXPECT_EQ(c200->type1, 'v');
}

TEST_F(CmpxmlSym, MatricesKeepTheirShapeNulBytesAndUnsizedDimensions) {
    Compilation a(pool), b(pool);
    CmpSymbol* m = a.sym("TXT", 'm', 'c');
    m->nInit = 5;
    // A writable array and not a literal, because writing the symbol replaces the NUL bytes in
    // place by blanks.
    char init[] = {'a', '\0', 'b', '\0', 'c'};
    cmpsymi(&a.r, m)->init = init;
    CmpArrayInfo* shape = cmparay(&a.r, m);
    shape->length = 4;
    shape->nDim = 2;
    shape->dimProd = 6;
    shape->dims[0] = 3;
    shape->dims[1] = 2;
    shape->mults[0] = 2;
    shape->elementType = 'c';
    shape->matType = 'n';
    shape->dimFlags = 0x80;   /* the first dimension has no stored size */
    ASSERT_EQ(cmpxml_insertSymbol(h, m), 0);
    EXPECT_EQ(std::string(init, 5), "a b c") << "the symbol's own text gets blanks";
    const std::string x = xml();
    // CDATA cannot carry a NUL, so the text is written with blanks and the places of the NULs
    // follow, counted from 0: bytes 1 and 3 of the five.
    EXPECT_NE(x.find("<L n=\"InitValueList\"><S n=\"InitValue\"><![CDATA[a b c]]></S></L>"
                     "<L n=\"InitValPosList\"><N n=\"InitValPos\">1</N><N n=\"InitValPos\">3</N></L>"),
              std::string::npos) << x;
    // The dimension without a size is written as 0 and the stored sizes move up behind it: dims
    // holds 3 and 2, the record says 0 and 3, and the 2 is not written.
    EXPECT_NE(x.find("<L n=\"ArraySpec\"><S n=\"MatType\"><![CDATA[n]]></S><S n=\"Type\"><![CDATA[c]]></S>"
                     "<N n=\"Length\">4</N><N n=\"NDim\">2</N><N n=\"DimProd\">6</N>"
                     "<N n=\"Dim1\">0</N><N n=\"Dim2\">3</N><N n=\"Mult1\">2</N></L>"),
              std::string::npos) << x;
    CmpSymbol* back = cmpxml_extractSymbol(parsed(), &b.ctx);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type1, 'm');
    EXPECT_EQ(back->nInit, 2);   /* the number of positions */
    // Reading puts the NULs back at the listed positions. Both strings are built with length 5,
    // since a C string would end after the "a".
    EXPECT_EQ(std::string(static_cast<char*>(back->details->init), 5), std::string("a\0b\0c", 5));
    ASSERT_NE(back->shape, nullptr);
    EXPECT_EQ(back->shape->dims[0], 0);
    EXPECT_EQ(back->shape->dims[1], 3);
    EXPECT_EQ(back->shape->mults[0], 2);
    // Character elements get cmpmatc although the matrix type is 'n'; the cases below show that
    // the matrix type matters for numeric elements.
    EXPECT_EQ(back->shape->element, cmpmatc);
    ASSERT_EQ(back->shape->threadCopyCount, 2);
    // The thread copies must hold the dimensions that were read, so whatever fills the shape has
    // to reach the copies too.
    EXPECT_EQ(back->shape->threadCopies[1].dims[1], 3);
    ASSERT_NE(back->matrix, nullptr);
    EXPECT_EQ(back->matrix->elementType, 'c');

    /* element routines by element and matrix type; a matrix without its spec is refused */
    struct Case {
        const char* type;
        const char* matType;
        CmpMatElemFn fn;
    } cases[] = {{"n", "s", cmpmats}, {"n", "x", cmpmats}, {"n", "n", cmpmatn}, {"c", "s", cmpmatc}};
    for (const Case& k : cases) {
        // Each name is made of both types (Mns, Mnx, Mnn, Mcs), so no case is merged into the
        // matrix of an earlier one.
        std::string text = std::string("<S n=\"Name\"><![CDATA[M") + k.type + k.matType +
                           "]]></S><S n=\"Kind\"><![CDATA[m]]></S><S n=\"Type\"><![CDATA[" + k.type +
                           "]]></S><L n=\"ArraySpec\"><S n=\"Type\"><![CDATA[" + k.type +
                           "]]></S><S n=\"MatType\"><![CDATA[" + k.matType + "]]></S></L>";
        CmpSymbol* s = cmpxml_extractSymbol(parse(text), &b.ctx);
        ASSERT_NE(s, nullptr) << text;
        EXPECT_EQ(s->shape->element, k.fn) << text;
    }
    EXPECT_EQ(cmpxml_extractSymbol(parse("<S n=\"Name\"><![CDATA[BARE]]></S><S n=\"Kind\"><![CDATA[m]]></S>"), &b.ctx),
              nullptr);
}

TEST_F(CmpxmlSym, ArrayElementsComeFromSymbolsQuotedTextsAndNumbers) {
    Compilation c(pool);
    CmpSymbol* a = c.sym("A", 'v', 'n');
    CmpSymbol* arr = c.sym("ARR", 'a', 'n');
    // The product of the dimensions says how many slots have to be filled, here 3.
    cmparay(&c.r, arr)->dimProd = 3;
    // Two names for three slots fail, but quietly: no status is written for a list that is too
    // short.
    EXPECT_EQ(cmpxml_extractSymbolArray(&c.ctx, parse("<S n=\"VarNames\"><![CDATA[A,\"x\"]]></S>"), arr, "ARR"), 1);
    EXPECT_TRUE(c.journal.statuses.empty());
    ASSERT_EQ(cmpxml_extractSymbolArray(&c.ctx, parse("<S n=\"VarNames\"><![CDATA[a,\"x\",5]]></S>"), arr, "ARR"), 0);
    EXPECT_EQ(arr->elements[0], a);
    EXPECT_EQ(arr->elements[1]->type1, 'l');
    EXPECT_EQ(arr->elements[1]->type2, 'c');
    // The quotes mark the text as a character literal and are not part of its name.
    EXPECT_STREQ(arr->elements[1]->name, "x");
    EXPECT_EQ(arr->elements[2]->type2, 'n');
    // "5" is no symbol and has no quotes, so it goes through the context's informat, here
    // readBest, and becomes a numeric literal.
    EXPECT_EQ(arr->elements[2]->literal, 5.0);

    struct Bad {
        const char* names;
        QovStatus status;
    } bad[] = {
        {"A,NOSUCH,5", CMPXML_S_NOELEMENT},
        {"A,\"\",5", CMPXML_S_NOELEMENT},   /* a quoted text of 2 bytes is no literal */
    };
    for (const Bad& k : bad) {
        c.journal.statuses.clear();
        std::string text = std::string("<S n=\"VarNames\"><![CDATA[") + k.names + "]]></S>";
        EXPECT_EQ(cmpxml_extractSymbolArray(&c.ctx, parse(text), arr, "ARR"), 1) << k.names;
        EXPECT_EQ(c.journal.statuses, std::vector<QovStatus>{k.status}) << k.names;
    }
    c.journal.statuses.clear();
    // A is a scalar, so the call is refused for its kind, although the name in the list exists.
    EXPECT_EQ(cmpxml_extractSymbolArray(&c.ctx, parse("<S n=\"VarNames\"><![CDATA[A]]></S>"), a, "A"), 1);
    EXPECT_EQ(c.journal.statuses, std::vector<QovStatus>{CMPXML_S_NOTARRAY});
}

TEST_F(CmpxmlSym, NameListsDropThePrefixAndLiteralsAndComeBackAsSymbols) {
    Compilation a(pool), b(pool);
    CmpSymList* l = cmplsta(&a.r, 4);
    // With the prefix "_M_" this name is written as X.
    ASSERT_EQ(cmplst(&a.r, l, a.sym("_M_X", 'v', 'n')), 0);
    ASSERT_EQ(cmplst(&a.r, l, cmplit(&a.r, 2)), 0);
    ASSERT_EQ(cmplst(&a.r, l, a.sym("_m_", 'v', 'n')), 0);   /* no longer than the prefix: kept whole */
    ASSERT_EQ(cmplst(&a.r, l, a.sym("Y", 'v', 'c')), 0);
    EXPECT_EQ(cmpxml_insertSymbolListNoLits(h, l, "Outs", "_M_"), 3);
    EXPECT_EQ(xml(), "<L n=\"Outs\"><S n=\"VarNames\"><![CDATA[X,_m_,Y]]></S><N n=\"NumVars\">3</N></L>");
    cmpxml_insertReset(h);
    // Without a prefix the names stay whole, and the literal is listed by its name, 2, and
    // counted.
    EXPECT_EQ(cmpxml_insertSymbolList(h, l, "All", nullptr), 4);
    EXPECT_EQ(xml(), "<L n=\"All\"><S n=\"VarNames\"><![CDATA[_M_X,2,_m_,Y]]></S><N n=\"NumVars\">4</N></L>");
    cmpxml_insertReset(h);
    // An empty list leaves no trace in the text, not even an empty L element.
    EXPECT_EQ(cmpxml_insertSymbolArray(h, l->symbols, 0, "None", nullptr, 0), 0);
    EXPECT_EQ(xml(), "");

    /* in the second compilation: Y exists, X is made from its template "T_X", Z is not found */
    CmpSymbol* y = b.sym("Y", 'v', 'n');
    b.sym("T_X", 'v', 'c');
    ASSERT_EQ(cmpxml_insertListStart(h, "Outs"), 0);
    ASSERT_EQ(cmpxml_insertString(h, "VarNames", "X,Z,Y", -1), 0);
    ASSERT_EQ(cmpxml_insertNumber(h, "NumVars", 3), 0);
    ASSERT_EQ(cmpxml_insertListEnd(h), 0);
    CmpSymList* got = nullptr;
    ASSERT_EQ(cmpxml_symbolListRecord(&b.ctx, h, &got, "Outs", "T_"), 0);
    ASSERT_NE(got, nullptr);
    // NumVars says 3, but Z has neither a symbol nor a template T_Z. It is left out and Y moves
    // up, so callers must use the list's own count.
    ASSERT_EQ(got->count, 2);
    EXPECT_STREQ(got->symbols[0]->name, "X");
    // X takes its type from T_X, which is 'c'.
    EXPECT_EQ(got->symbols[0]->type2, 'c');
    EXPECT_EQ(got->symbols[1], y);
    EXPECT_TRUE(anyLineHas("Outs variable Z not found in MODEL program."));
    got = nullptr;
    // A missing list counts as success and leaves the pointer alone, so a caller tells it by the
    // null it put there before.
    EXPECT_EQ(cmpxml_symbolListRecord(&b.ctx, h, &got, "Missing", "T_"), 0);
    EXPECT_EQ(got, nullptr);
    // Five bytes of a tag that never ends: a text that does not parse gives 1, unlike a list that
    // is merely absent.
    ASSERT_EQ(cmpxml_setXmlBuffer(h, "<L n=", 5), 0);
    EXPECT_EQ(cmpxml_symbolListRecord(&b.ctx, h, &got, "Outs", "T_"), 1);

    double v[4] = {-1, -1, -1, -1};
    // The index counts all entries, not just those named "Value": "Other" is entry 1, so v[1]
    // keeps its -1 and the 3 goes to v[2].
    EXPECT_EQ(cmpxml_extractDoubleList(parse("<N n=\"Value\">1</N><N n=\"Other\">2</N><N n=\"Value\">3</N>"), v, 4), 0);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], -1);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], -1);
}

TEST_F(CmpxmlSym, DynamicCharacterValuesGrowAndAreRecreatedFromTheirSize) {
    Compilation a(pool), b(pool);
    CmpSymbol* s = a.sym("D", 'v', 'c');
    ASSERT_EQ(cmp_dynchar(&a.ctx, s, 10), 0);
    EXPECT_EQ(s->symClass, 'a');
    // A negative size marks a dynamic value and holds its capacity, the length plus one: 10 gives
    // -11.
    EXPECT_EQ(s->size, -11);
    char* first = s->dynamic->buffer;
    ASSERT_EQ(cmp_dynchar(&a.ctx, s, 5), 0);   /* fits: the buffer stays */
    EXPECT_EQ(s->dynamic->buffer, first);
    EXPECT_EQ(s->dynamic->length, 5);
    // The size follows the capacity and not the current length, so a shorter value does not change
    // it.
    EXPECT_EQ(s->size, -11);
    ASSERT_EQ(cmp_dynchar(&a.ctx, s, 40), 0);
    EXPECT_EQ(s->size, -41);
    EXPECT_EQ(s->dynamic->capacity, 41);
    ASSERT_EQ(cmpxml_insertSymbol(h, s), 0);
    CmpSymbol* back = cmpxml_extractSymbol(parsed(), &b.ctx);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->dynamic, nullptr);
    // The stored size of -41 is enough to make the value again: capacity 41, length 40.
    EXPECT_EQ(back->dynamic->length, 40);
    EXPECT_EQ(back->size, -41);
    EXPECT_EQ(back->symClass, 'a');
}

TEST_F(CmpxmlSym, MutatedSymbolRecordsGiveSymbolsOrFailuresNeverCrashes) {
    Compilation a(pool);
    CmpSymbol* m = a.sym("M", 'm', 'c');
    m->nInit = 3;
    char init[] = {'x', '\0', 'y'};
    cmpsymi(&a.r, m)->init = init;
    CmpArrayInfo* shape = cmparay(&a.r, m);
    shape->nDim = 2;
    shape->dims[0] = shape->dims[1] = 2;
    shape->dimProd = 4;
    ASSERT_EQ(cmpxml_insertSymbol(h, m), 0);
    const std::string base = xml();
    // The fixed seed makes the same changes in each run, so a failure can be repeated.
    std::mt19937 rng(35);
    // Markup characters, digits and letters of the tags, chosen so that changes hit the structure
    // and the numbers as well as the texts.
    const char alphabet[] = "<>/\"=-9019.eLNS ]a";
    int made = 0;
    for (int i = 0; i < 3000; ++i) {
        // A new compilation per round keeps a changed record from meeting a symbol made by an
        // earlier one.
        Compilation c(pool);
        std::string t = base;
        // One to four bytes are overwritten; the length of the text stays the same.
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
            t[rng() % t.size()] = alphabet[rng() % (sizeof alphabet - 1)];
        MapList* ml = ml_create(pool);
        if (xml_to_ml(t.c_str(), static_cast<int64_t>(t.size()), ml) == nullptr) continue;
        if (CmpSymbol* s = cmpxml_extractSymbol(ml, &c.ctx)) {
            ++made;
            // A symbol that is returned must also be found in the record under its own name and
            // length.
            EXPECT_EQ(s, cmpsyms(&c.r, s->name, s->length));
        }
    }
    // Without this the test would pass even if each changed record were refused.
    EXPECT_GT(made, 0);
}

/* Latin-1 bytes to 4-byte characters, and 4-byte characters to UTF-8 (two bytes at most here). */
QovStatus latin1ToWide(QOVTranscoder*, const void* src, int64_t n, void* dst, int64_t room, int64_t* out, int32_t) {
    if (room < 4 * n) return 1;
    // Latin-1 codes equal the Unicode code points, so widening is the whole conversion. The bytes
    // are read as unsigned, or 0xC9 would become a huge value.
    for (int64_t i = 0; i < n; ++i) static_cast<char32_t*>(dst)[i] = static_cast<const unsigned char*>(src)[i];
    *out = 4 * n;
    return 0;
}
QovStatus wideToUtf8(QOVTranscoder*, const void* src, int64_t n, void* dst, int64_t room, int64_t* out, int32_t) {
    std::string u;
    for (int64_t i = 0; i < n / 4; ++i) {
        char32_t c = static_cast<const char32_t*>(src)[i];
        if (c < 0x80) u += static_cast<char>(c);
        else {
            // For U+00C9 the upper bits give 0xC0 | 3 = 0xC3 and the lower six give 0x80 | 9 =
            // 0x89. Two bytes reach up to U+07FF.
            u += static_cast<char>(0xC0 | (c >> 6));
            u += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *out = static_cast<int64_t>(u.size());
    // The size is set before this return, because the same function also serves as the size
    // transcoder, which has no target buffer.
    if (dst == nullptr) return 0;   /* asked for the size only */
    if (room < *out) return 1;
    std::memcpy(dst, u.data(), u.size());
    return 0;
}

TEST_F(CmpxmlSym, TranscodedNamesLabelsAndInitialTextsGoThroughTheSessionEncoding) {
    Compilation a(pool);
    CmpSymbol* s = a.sym("CAF\xC9", 'v', 'c');
    s->nInit = 3;
    CmpSymDetails* d = cmpsymi(&a.r, s);
    d->label = const_cast<char*>("\xE0 la");
    d->labelLength = 4;
    d->init = const_cast<char*>("\xFCml");
    QOVTranscoder session{}, target{};
    session.convert = latin1ToWide;
    target.convert = wideToUtf8;
    char *b1 = nullptr, *b2 = nullptr;
    int64_t c1 = 0, c2 = 0;
    /* without the session transcoder in the handle there is nothing to convert from */
    EXPECT_EQ(cmpxml_insertSymbol2(h, s, &target, &target, &b1, &c1, &b2, &c2), 1);
    // Drops whatever the failed call may have appended, so that Name comes first in the text
    // checked below.
    cmpxml_insertReset(h);
    h->transcoders[0] = &session;
    ASSERT_EQ(cmpxml_insertSymbol2(h, s, &target, &target, &b1, &c1, &b2, &c2), 0);
    // The transcoder is a local of this test, so the handle must not keep its address.
    h->transcoders[0] = nullptr;
    const std::string x = xml();
    EXPECT_EQ(x.rfind("<S n=\"Name\"><![CDATA[CAF\xC3\x89]]></S>", 0), 0u) << x;
    EXPECT_NE(x.find("<S n=\"Label\"><![CDATA[\xC3\xA0 la]]></S>"), std::string::npos) << x;
    EXPECT_NE(x.find("<S n=\"InitValue\"><![CDATA[\xC3\xBCml]]></S>"), std::string::npos) << x;
    // The longest texts have 4 characters: 16 bytes in the intermediate plus 4 more, and 5 bytes
    // of UTF-8 plus one more.
    EXPECT_GE(c1, 4 * 4 + 4);   /* grown from the handle's pool for the longest text */
    EXPECT_GE(c2, 5 + 1);
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
}

}  // namespace
