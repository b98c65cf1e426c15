/*
** Tests of the method catalogue: the rows of a stored method (golden),
** rewriting, variable chunks, methods without blocks, sizes a stored
** source header gets wrong, catalogue lists naming a method twice, and
** mutated method texts through the compiler's face; listings of a
** compiled method and of a catalogue through the host's output objects.
*/
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmpxml.h"
#include "qov/wob.h"
#include "qovimage.h"
#include "riskkit.h"
#include "rskeds.h"
#include "rskmeth.h"
#include "rssenv.h"
#include "support/zproc_test.h"

namespace {

// The struct borrows the text and copies nothing here, so s must stay alive as long as the
// returned value is used.
cmpxml_vstring vs(const char* s) { return cmpxml_vstring{0, static_cast<int64_t>(std::strlen(s)), s}; }

// Each test gets its own compilation: st is the method state, r the compiler record it carries. A
// test that starts another compilation must end the old one and set both fields again, because the
// helpers work on st and TearDown ends whatever r points to.
class MethodCatalog : public ProcTest {
protected:
    RskMethodState* st = nullptr;
    CmpRecord* r = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        qovBindAnchors(s()->anchor, nullptr);
        st = rskcompi(nullptr, nullptr, nullptr, nullptr, cmphact, 0, 0);
        ASSERT_NE(st, nullptr);
        r = st->compiler;
        library("MLIB");
    }
    // The clock is put back here and not in the test that sets it, so a test left early by a
    // failed ASSERT cannot pass its fixed time on to the next one.
    void TearDown() override {
        rskcompe(r);
        qovs_set_clock(nullptr);
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    std::string library(const char* libref) {
        std::string d = work() + "/" + libref;
        ::mkdir(d.c_str(), 0700);
        char lr[9];
        // A libref is passed as eight characters padded with blanks: "MLIB" becomes "MLIB" and
        // four blanks, and the ninth byte holds the NUL.
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        EXPECT_EQ(xhlasn2(lr, nullptr, d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), XO_OK);
        return d;
    }
    /* Every row of a catalogue's table as "seq type/subtype name continue: value". */
    std::vector<std::string> rows(const char* lib, const char* cat) {
        // A catalogue is a directory inside its library's directory, so a temporary libref on that
        // directory lets its JQX_METHOD table be opened like an ordinary table.
        std::string dir = work() + "/" + lib + "/" + cat;
        char lr[9] = "CATROWS ";
        EXPECT_EQ(xhlasn2(lr, nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
        cmpdsx_request q;
        cmpdsx_initRequest(&q);
        EXPECT_EQ(cmpdsx_setDSName(&q, "CATROWS.JQX_METHOD", -1), 0);
        q.allColumns = 1;
        int32_t out = 0;
        std::vector<std::string> v;
        // A table that does not open gives an empty result, not a failure here; callers notice it
        // when they compare the number of rows.
        cmpdsx_handle* d = cmpdsx_openReadOnly(&q, &out, nullptr);
        if (d != nullptr) {
            auto text = [&](int c) {
                cmpdsx_varstring x;
                cmpdsx_getVarstringAddr(d, c, &x);
                return std::string(x.text, static_cast<size_t>(x.length));
            };
            // Numeric columns are eight-byte doubles; they are copied out with memcpy, which asks
            // nothing of the address's alignment, and cut to whole numbers for printing.
            auto num = [&](int c) {
                double x;
                std::memcpy(&x, cmpdsx_getAddr(d, c), 8);
                return static_cast<long long>(x);
            };
            // Column 0, the key such as "T.BONDPV", is put in front of the sequence number, so a
            // full text starts "T.BONDPV 0 Header/Method BondPV 0: ".
            while (cmpdsx_readRecord(d) == 0)
                v.push_back(text(0) + " " + std::to_string(num(2)) + " " + text(3) + "/" + text(4) + " " + text(5) +
                            " " + std::to_string(num(6)) + ": " + text(9));
            cmpdsx_close(d);
        }
        // Releases the libref whether or not the table opened, so the next call can assign the
        // same name to another directory.
        xhldas2(lr);
        return v;
    }
    /* Every logical record of a catalogue's table as "type subtype value". */
    std::vector<std::string> records(const char* lib, const char* cat) {
        std::string dir = work() + "/" + lib + "/" + cat;
        char lr[9] = "CATRECS ";
        EXPECT_EQ(xhlasn2(lr, nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
        cmpxml_vstring t = vs("CATRECS.JQX_METHOD"), pfx = vs("P");
        int32_t out = 0;
        std::vector<std::string> v;
        // Reads through the record reader and not the raw table, so a text stored over several
        // rows counts as one record here, while rows() shows each piece.
        cmpxml_handle* h = cmpxml_input_prefix(&t, nullptr, &pfx, nullptr, &out);
        auto view = [](const cmpxml_view* x) { return std::string(x->text, static_cast<size_t>(x->length)); };
        while (h != nullptr && cmpxml_readRecord(h) == 0) {
            const cmpxml_text* x = cmpxml_getXmlData(h);
            v.push_back(view(cmpxml_getType(h)) + " " + view(cmpxml_getSubtype(h)) + " " +
                        std::string(x->text, static_cast<size_t>(x->length)));
        }
        cmpxml_cleanup(h);
        xhldas2(lr);
        return v;
    }
    RskMethod* method(const char* name, char kind) {
        RskMethod* m = create_method(st, name, static_cast<int32_t>(std::strlen(name)), nullptr);
        m->kind = kind;
        return m;
    }
    /* A source descriptor over lines. */
    RskSource source(const std::vector<std::string>& lines) {
        // Builds the form write_method takes: lines back to back, each with its NUL. Buffer and
        // line entries come from the pool of the current compilation, so a source belongs to the
        // st it was made under.
        RskSource s{};
        s.pool = st->pool;
        // The size counts one NUL per line: "method Vars kind=trans;" and "endmethod;" need 24 +
        // 11 = 35 bytes. The copy below fills exactly that, so used ends equal to size.
        for (const std::string& l : lines) s.size += static_cast<int64_t>(l.size()) + 1;
        s.buffer = static_cast<char*>(st->pool->alloc(st->pool, static_cast<uint64_t>(s.size), 0));
        for (const std::string& l : lines) {
            std::memcpy(s.buffer + s.used, l.c_str(), l.size() + 1);
            s.used += static_cast<int64_t>(l.size()) + 1;
            ++s.lineCount;
        }
        // The line entries are built from the filled buffer, so this must come after the copying.
        EXPECT_EQ(rskmLines(&s), 0);
        return s;
    }
    // Runs one complete write and releases what it leaves behind. write_method hands back an open
    // handle, and a libref with a flag telling whether it assigned one.
    int32_t write(RskMethod* m, RskSource* src, const char* cat = "CAT") {
        void* h = nullptr;
        char libref[9] = "        ";
        int32_t assigned = 0;
        int32_t rc = write_method(r, m, &h, src, "MLIB", cat, libref, &assigned);
        // The handle is closed before its libref is released, and also after a failed write, so
        // later reads find the table closed.
        rskmCloseHandle(h);
        if (assigned) xhldas2(libref);
        return rc;
    }
};

TEST_F(MethodCatalog, RowsOfAMethodWithTwoBlocksThreeLinesAndAContinuedRecord) {
    // The fixed time makes the header predictable: 1798351200 seconds since 1970 plus the
    // 315619200 seconds between 1960 and 1970 give the stored Datetime 2113970400.
    qovs_set_clock([]() -> int64_t { return 1798351200000; }); /* 2026-12-27 06:00:00 UTC */
    RskMethod* m = method("BondPV", 'P');
    std::snprintf(m->label, sizeof m->label, "Bond");
    // Sections 0 and 2 are INIT and MAIN; they come back below as the Block rows of type 0 and 2.
    // The last argument 0 makes them blocks that no BEGINBLOCK statement created.
    ASSERT_NE(create_block(st, m, 0, 0), nullptr);
    ASSERT_NE(create_block(st, m, 2, 0), nullptr);
    // The line is 5 + 1490 + 2 = 1497 characters, more than one row holds, so it is stored as 1024
    // and 473 characters with continue numbers 1 and 2. A record that fits one row has 0.
    const std::string big = "x = '" + std::string(1490, 'a') + "';";
    RskSource src = source({"method BondPV kind=price;", big, "endmethod;"});
    ASSERT_EQ(write(m, &src), 0);
    const std::string k = "T.BONDPV";
    // The key is in capitals while the name column keeps the spelling BondPV. Size 1535 is 26 +
    // 1498 + 11, the three lines with their NULs. The first and last lines are declarations, the
    // line between them a definition.
    const std::vector<std::string> want = {
        k + " 0 Header/Method BondPV 0: <L n=\"Header\"><S n=\"Version\"><![CDATA[1.1]]></S>"
            "<N n=\"Datetime\">2113970400</N><S n=\"DatetimeStr\"><![CDATA[27DEC26:06:00:00]]></S>"
            "<S n=\"SubType\"><![CDATA[Method]]></S><S n=\"Label\"><![CDATA[BondPV]]></S>"
            "<N n=\"Obfuscate\">0</N><S n=\"Group\"><![CDATA[PRICING]]></S></L>",
        k + " 1 Method/PRICING BondPV 0: <L n=\"Method\"><S n=\"Version\"><![CDATA[V9      ]]></S>"
            "<S n=\"Kind\"><![CDATA[P]]></S><S n=\"Desc\"><![CDATA[Bond]]></S></L>",
        k + " 2 Block_Header/ BondPV 0: <L n=\"Block_Header\"><N n=\"Num Blocks\">2</N></L>",
        k + " 3 Block/INIT BondPV 0: <L n=\"Block\"><N n=\"Type\">0</N></L>",
        k + " 4 Block/MAIN BondPV 0: <L n=\"Block\"><N n=\"Type\">2</N></L>",
        k + " 5 Source_Header/ BondPV 0: <L n=\"Source_Header\"><N n=\"Num Lines\">3</N>"
            "<N n=\"Size\">1535</N><N n=\"Obfuscate\">0</N></L>",
        k + " 6 MethodSource/Declaration BondPV 0: method BondPV kind=price;",
        k + " 7 MethodSource/Definition BondPV 1: " + big.substr(0, 1024),
        k + " 8 MethodSource/Definition BondPV 2: " + big.substr(1024),
        k + " 9 MethodSource/Declaration BondPV 0: endmethod;",
    };
    std::vector<std::string> got = rows("MLIB", "cat");
    // This must stop the test on a mismatch, since the loop below indexes got by the length of
    // want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
    /* and it loads back into a source descriptor */
    RskMethod* back = create_method(st, "BondPV", 6, nullptr);
    std::snprintf(back->sourceCatalog, sizeof back->sourceCatalog, "MLIB.CAT");
    RskSource in{};
    in.pool = st->pool;
    ASSERT_EQ(load_method_ds(r, back, st->pool, nullptr, &in, nullptr), 0);
    ASSERT_EQ(rskmLines(&in), 0);
    ASSERT_EQ(in.lineCount, 3);
    // The two stored pieces must come back as one line of 1497 characters, without a break at
    // 1024.
    EXPECT_EQ(std::string(in.lines[1].text), big);
    EXPECT_EQ(back->kind, 'P');
    EXPECT_STREQ(back->label, "Bond");
    EXPECT_NE(find_block(st, back, 2), nullptr);
}

TEST_F(MethodCatalog, RewritingVariableChunksAndMethodsWithoutBlocks) {
    RskMethod* m = method("Vars", 'T');
    // 1200 inputs are more than one VariableList record takes: they are expected as lists of 500,
    // 500 and 200.
    for (int i = 0; i < 1200; ++i) {
        std::string n = "in" + std::to_string(i);
        CmpSymbol* s = cmpsymd(r, n.data(), static_cast<int32_t>(n.size()), 'v', 'n');
        // The input flag decides the list a symbol goes to; txt below is made without it and so
        // ends up in the Output list.
        s->flags |= CMPA_SYM_INPUT;
        // firstSymbol and lastSymbol mark the ends of the method's run of symbols, so the last one
        // has to move on with each new symbol.
        if (i == 0) m->firstSymbol = s;
        m->lastSymbol = s;
    }
    CmpSymbol* t = cmpsymd(r, "txt", 3, 'v', 'c');
    m->lastSymbol = t;
    RskSource src = source({"method Vars kind=trans;", "endmethod;"});
    ASSERT_EQ(write(m, &src), 0);
    ASSERT_EQ(write(m, &src), 0);   /* written twice: one group of records */
    std::vector<std::string> got = records("MLIB", "cat");
    int headers = 0, blockHeaders = 0;
    std::vector<std::string> lists;
    for (const std::string& rec : got) {
        // rfind with position 0 tests only the start of the record, so "Header " does not also
        // count Block_Header or Source_Header records.
        headers += rec.rfind("Header ", 0) == 0 ? 1 : 0;
        blockHeaders += rec.rfind("Block_Header ", 0) == 0 ? 1 : 0;
        if (rec.rfind("VariableList ", 0) == 0) {
            // The tag <N n="NumVars"> is 15 characters long, so a is the first digit of the count,
            // which runs up to the next "<".
            size_t a = rec.find("<N n=\"NumVars\">") + 15;
            // "VariableList " takes 13 characters; the subtype starts there and ends at the next
            // blank, which gives texts such as "Input 500".
            lists.push_back(rec.substr(13, rec.find(' ', 13) - 13) + " " + rec.substr(a, rec.find('<', a) - a));
        }
    }
    EXPECT_EQ(headers, 1);
    // A method without blocks has no Block_Header record at all, not one with a count of 0.
    EXPECT_EQ(blockHeaders, 0);
    const std::vector<std::string> want = {"Input 500", "Input 500", "Input 200", "Output 1"};
    EXPECT_EQ(lists, want);
    // Records 0 and 1 are Header and Method, 2 to 4 the input lists, so 5 is the output list. The
    // type 'c' given to cmpsymd is stored as a capital C.
    EXPECT_NE(got[5].find("<S n=\"VarNames\"><![CDATA[txt]]></S><S n=\"VarTypes\"><![CDATA[C]]>"), std::string::npos);
}

TEST_F(MethodCatalog, StoredSourceHeadersWithWrongSizesStopTheLoad) {
    struct Case { int64_t lines, size; int32_t result; };
    // The two stored lines need 5 + 7 = 12 bytes with their NULs. With size 5 the first line fills
    // the buffer and the second must be refused; with 12 both fit exactly.
    const Case cases[] = {
        {2, 0, 1},      /* lines without a size */
        {2, 5, 1},      /* lines past the size */
        {2, 12, 0},     /* exactly "abcd\0efghij\0" */
        {0, 0, 1},      /* no header taken: lines before any header */
    };
    int n = 0;
    for (const Case& c : cases) {
        // A name of its own for each case keeps the four groups of records apart, since they share
        // one table.
        std::string name = "M" + std::to_string(n++);
        std::string table = "MLIB.JQX_METHOD";
        ::mkdir((work() + "/MLIB/cat").c_str(), 0700);
        char lr[9] = "CATW    ";
        std::string dir = work() + "/MLIB/cat";
        ASSERT_EQ(xhlasn2(lr, nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
        cmpxml_vstring t = vs("CATW.JQX_METHOD"), mk = vs(name.c_str()), pfx = vs("T");
        cmpxml_handle* h = cmpxml_output_prefix(&t, &mk, &pfx, nullptr);
        ASSERT_NE(h, nullptr);
        // Writes one record by hand, past write_method, so that a header can disagree with its
        // lines. The record is reset first so that no field of the one before stays. A failed
        // ASSERT in here leaves only the lambda, not the test.
        auto rec = [&](const char* type, const std::string& xml) {
            cmpxml_resetRecord(h);
            cmpxml_setOwner(h, "COMPILE", -1);
            cmpxml_setType(h, type, -1);
            cmpxml_setName(h, name.data(), static_cast<int32_t>(name.size()));
            cmpxml_insertReset(h);
            cmpxml_setXmlBuffer(h, xml.data(), static_cast<int32_t>(xml.size()));
            ASSERT_EQ(cmpxml_writeRecord(h), 0);
        };
        rec("Method", "<L n=\"Method\"><S n=\"Kind\">P</S></L>");
        // The last case has 0 lines and so writes no Source_Header; its source lines then arrive
        // with no buffer size known.
        if (c.lines > 0)
            rec("Source_Header", "<L n=\"Source_Header\"><N n=\"Num Lines\">" + std::to_string(c.lines) +
                                     "</N><N n=\"Size\">" + std::to_string(c.size) + "</N></L>");
        rec("MethodSource", "abcd");
        rec("MethodSource", "efghij");
        // The writer must be closed and its libref released before the load below opens the same
        // table under another libref.
        cmpxml_cleanup(h);
        xhldas2(lr);
        RskMethod* m = create_method(st, name.data(), static_cast<int32_t>(name.size()), nullptr);
        std::snprintf(m->sourceCatalog, sizeof m->sourceCatalog, "MLIB.CAT");
        RskSource src{};
        src.pool = st->pool;
        EXPECT_EQ(load_method_ds(r, m, st->pool, nullptr, &src, nullptr), c.result) << name;
        // Holds for refused loads too: a load that stops must not have filled more than the buffer
        // has.
        EXPECT_LE(src.used, src.size) << name;
    }
}

TEST_F(MethodCatalog, ACatalogueListNamingAMethodTwiceResolvesItFromTheFirst) {
    RskMethod* a = method("Same", 'P');
    RskSource sa = source({"method Same kind=price;", "x = 1;", "endmethod;"});
    ASSERT_EQ(write(a, &sa, "ONE"), 0);
    RskMethod* b = method("Same", 'S');
    RskSource sb = source({"method Same kind=score;", "x = 2;", "endmethod;"});
    ASSERT_EQ(write(b, &sb, "TWO"), 0);
    // Ends the compilation that made both methods; the new one knows neither, so RUNMETHOD has to
    // look in the catalogue list.
    rskcompe(r);
    st = rskcompi(nullptr, nullptr, nullptr, nullptr, cmphact, 0, 0);
    r = st->compiler;
    const char* const list[] = {"mlib.one", "mlib.two"};
    r->catalogs = list;
    r->catalogCount = 2;
    const char text[] = "runmethod same;";
    // The length leaves out the closing NUL. The call's own status and the record's returnCode are
    // separate results, so both are checked.
    ASSERT_EQ(cmpcomp(r, text, sizeof text - 1), 0);
    EXPECT_EQ(r->returnCode, 0);
    // The method is stored as "Same", called as "same" and looked up as "SAME": the case of a name
    // does not matter. Kind P shows that the copy from the first catalogue was taken, as the
    // second holds kind S.
    RskMethod* m = find_method(st, "SAME", 4);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->sourceCatalog, "mlib.one");
    EXPECT_EQ(m->kind, 'P');
    EXPECT_EQ(m->defined, 1);
    // Both catalogue entries get a method record, but only the first is loaded; the second still
    // has kind 'N', no kind given.
    EXPECT_EQ(m->next->kind, 'N');   /* the second record of the list stays as listed */
}

TEST_F(MethodCatalog, MutatedMethodTextsGiveStatusesNeverCrashes) {
    const std::string base =
        "method Bond kind=price desc='x'; beginblock main; pv = 1 / (1 + r); if pv > 1 then do; pv = 1; end; "
        "endblock; endmethod; runmethod Bond main; copymethod outlib=a.b method=mlib.c.bond; "
        "deletemethod method=mlib.c.bond; rskmtrx m (2 2) 1 2 3 4 / sym; cmp$ list model=(a.b);";
    const char pieces[] = ";=()'\".*/ \nabcMETHODENDBLOCK";
    // A fixed seed and plain remainders, not a library distribution, give the same 1500 texts on
    // every run and platform, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int i = 0; i < 1500; ++i) {
        std::string t = base;
        int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length: an insertion there appends, while erasing and
            // replacing need an existing character and are skipped.
            size_t at = rng() % (t.size() + 1);
            switch (rng() % 3) {
                case 0: t.insert(at, 1, pieces[rng() % (sizeof pieces - 1)]); break;
                case 1: if (at < t.size()) t.erase(at, 1 + rng() % 8); break;
                default: if (at < t.size()) t[at] = pieces[rng() % (sizeof pieces - 1)]; break;
            }
        }
        // Each text gets a new compilation, so a METHOD or block left open by one broken text
        // cannot change how the next is read.
        rskcompe(r);
        st = rskcompi(nullptr, nullptr, nullptr, nullptr, cmphact, 0, 0);
        ASSERT_NE(st, nullptr);
        r = st->compiler;
        QovStatus rc = cmpcomp(r, t.data(), static_cast<int64_t>(t.size()));
        // Only the call's status must be 0. Most texts hold errors, and r->returnCode is left
        // unchecked here.
        EXPECT_EQ(rc, 0u) << t;
    }
}

/* A method of a risk session loads on first use from its environment's catalogue or an inherited one's; one none holds is none. */
TEST_F(MethodCatalog, SessionMethodsLoadFromTheEnvironmentsCatalogue) {
    RskMethod* m = method("BondPV", 'P');
    RskSource src = source({"method BondPV kind=price;", "  _value_ = 1;", "endmethod;"});
    ASSERT_EQ(write(m, &src, "RISK"), 0);
    qovt::RiskKit kit(k.h);
    EnvironmentRecord env{};
    rskEnvRecordInit(&env, "MLIB", "risk", 4, nullptr, 0);
    kit.s->working = &env;
    NameValue name{32, 6, const_cast<char*>("bondpv")}, none{32, 6, const_cast<char*>("NOSUCH")};
    // The lookup gives an object at header state only; the source lines and the kind are in its
    // payload after rssofiq has loaded it.
    RiskObjectHeader* o = rsktrn(kit.s, &name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(rsktrn(kit.s, &name), o) << "one object per name";
    EXPECT_EQ(o->loadState, RSK_LOAD_HEADER);
    ASSERT_EQ(rssofiq(kit.s, o), o);
    const auto* pm = static_cast<const RiskMethod*>(o->payload);
    ASSERT_EQ(pm->lineCount, 3);
    EXPECT_EQ(std::string(pm->lines[1].text, static_cast<size_t>(pm->lines[1].length)), "  _value_ = 1;");
    EXPECT_EQ(pm->kind, 'P');
    EXPECT_EQ(rssofiq(kit.s, rsktrn(kit.s, &none)), nullptr);

    /* a method only an inherited environment's catalogue holds */
    RskMethod* b = method("BaseOnly", 'G');
    RskSource bsrc = source({"method BaseOnly kind=model;", "endmethod;"});
    ASSERT_EQ(write(b, &bsrc, "BASE"), 0);
    EnvironmentRecord base{};
    rskEnvRecordInit(&base, "MLIB", "base", 4, nullptr, 0);
    // The second node is declared first because first takes its address; its back link can only be
    // set afterwards. The list runs from env to base, and only base's catalogue holds BaseOnly.
    InheritNode second{nullptr, nullptr, &base}, first{nullptr, &second, &env};
    second.prev = &first;
    kit.s->inheritHead = &first;
    NameValue baseOnly{32, 8, const_cast<char*>("BASEONLY")};
    RiskObjectHeader* inherited = rssofiq(kit.s, rsktrn(kit.s, &baseOnly));
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(static_cast<const RiskMethod*>(inherited->payload)->lineCount, 2);
    EXPECT_EQ(static_cast<const RiskMethod*>(inherited->payload)->kind, 'G');
    // The nodes and environments are locals declared after kit and so destroyed before it; the
    // session must let go of them before its own clean-up runs.
    kit.s->inheritHead = nullptr;

    kit.s->working = nullptr;

    /* a session on a working copy, whose own catalogue is empty: the method comes from the permanent environment */
    qovt::RiskKit onCopy(k.h);
    EnvironmentRecord copy{};
    rskEnvRecordInit(&copy, "MLIB", "copy", 4, nullptr, 0);
    onCopy.s->working = &copy;
    // The inherit list of this session names only the empty copy, so the method can be reached
    // only through the permanent environment.
    onCopy.s->permanent = &env;
    InheritNode only{nullptr, nullptr, &copy};
    onCopy.s->inheritHead = &only;
    RiskObjectHeader* fresh = rsktrn(onCopy.s, &name);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(rssofiq(onCopy.s, fresh), fresh);
    EXPECT_EQ(static_cast<const RiskMethod*>(fresh->payload)->lineCount, 3);
    onCopy.s->inheritHead = nullptr;
    onCopy.s->permanent = nullptr;
    onCopy.s->working = nullptr;
}

/*
** Output objects of a class of their own, derived from the listing class:
** one method fails; its listings are of the same class, so that every other
** call goes through the parent's methods.
*/
struct FailingClass {
    WobMethod  failing;
    WobMethod  opener;
    WobMethod* buckets[4] = {};
    WobClass   cls;
    WobObject  object;
    // The object holds pointers to its own members and to itself as handler data, so it must stay
    // where it was built and not be copied. The 7 is handed to fail as its integer, which is how
    // fail knows the entry arrived intact.
    explicit FailingClass(int32_t number)
        : failing{number, 7, fail, this, nullptr}, opener{WOB_LISTING_NEW, 0, open, this, nullptr},
          cls{woblisting(), 3, buckets, "failing"}, object{&cls} {
        // The class has mask 3 for its four buckets, so a method sits in bucket number & 3; 355
        // and 147 both give 3.
        buckets[static_cast<uint32_t>(number) & 3] = &failing;
        // When opening is itself the failing method, fail already holds that number and the opener
        // is left out.
        if (number != WOB_LISTING_NEW) {
            WobMethod** at = &buckets[WOB_LISTING_NEW & 3];
            while (*at != nullptr) at = &(*at)->next;   /* 355 and 147 share a bucket */
            *at = &opener;
        }
    }
    static QovStatus fail(WobObject* o, void*, int32_t integer, int32_t, void* const*, WobMethod* entry) {
        /* a failing release still lets the object go */
        if (entry->number == WOB_LISTING_FREE) wobmth(o, woblisting(), WOB_LISTING_FREE, 0, nullptr);
        return integer == 7 ? 0x80008123u : 0;
    }
    static QovStatus open(WobObject* o, void* data, int32_t, int32_t argc, void* const* argv, WobMethod*) {
        QovStatus st = wobmth(o, woblisting(), WOB_LISTING_NEW, argc, argv);
        // The parent stores the new listing through argv[3]. Its class is then changed to this
        // one, so later calls on the listing find the failing method as well.
        if (st == QOV_OK) (*static_cast<WobObject**>(argv[3]))->cls = &static_cast<FailingClass*>(data)->cls;
        return st;
    }
};

TEST_F(MethodCatalog, ListingsPrintAMethodsSourceAndEveryMethodOfACatalogue) {
    // Without its two leading blanks the line has 596 characters, printed as rows of 256, 256 and
    // 84. With the heading and the three short lines that makes 7 rows.
    const std::string longLine = "  x = 1" + std::string(590, ' ') + ";";
    const std::string text = "METHOD Lst KIND=PRICE;\n  y = 2;\n" + longLine + "\nENDMETHOD;\n";
    ASSERT_EQ(cmpcomp(r, text.data(), static_cast<int64_t>(text.size())), 0u);
    ASSERT_EQ(r->returnCode, 0);
    RskMethod* m = find_method(st, "LST", 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(list_method(r, m), 0) << "no output object: nothing to list";
    r->outputObject = wobroot();
    s()->lines.clear();
    ASSERT_EQ(list_method(r, m), 0);
    std::vector<std::string> printed = lines(2);
    ASSERT_EQ(printed.size(), 7u);
    EXPECT_EQ(printed[0], "methstmts: Lst");
    EXPECT_EQ(printed[1], "METHOD Lst KIND=PRICE;");
    EXPECT_EQ(printed[2], "y = 2;");
    EXPECT_EQ(printed[3].size(), 256u) << "a long line in rows of 256";
    EXPECT_EQ(printed[4].size(), 256u);
    EXPECT_EQ(printed[3] + printed[4] + printed[5], longLine.substr(2));
    EXPECT_EQ(printed[6], "ENDMETHOD;");

    /* every method of a catalogue, each in a listing of its own */
    RskSource a = source({"method BondPV kind=price;", "  pv = 1;", "endmethod;"});
    ASSERT_EQ(write(method("BondPV", 'P'), &a), 0);
    RskSource b = source({"method Spread kind=price;", "endmethod;"});
    ASSERT_EQ(write(method("Spread", 'P'), &b), 0);
    EnvironmentRecord env{};
    rskEnvRecordInit(&env, "MLIB", "cat", 3, nullptr, 0);
    s()->lines.clear();
    ASSERT_EQ(load_method_to_print(r, &env, st->pool), 0);
    // Lst was compiled but not written, so it is not listed. Catalogue lines keep their leading
    // blanks, as "  pv = 1;" shows, while the compiled source above was printed without them.
    EXPECT_EQ(lines(2), (std::vector<std::string>{"methstmts: BondPV", "method BondPV kind=price;", "  pv = 1;",
                                                 "endmethod;", "methstmts: Spread", "method Spread kind=price;",
                                                 "endmethod;"}));
    EnvironmentRecord none{};
    rskEnvRecordInit(&none, "MLIB", "nosuch", 6, nullptr, 0);
    EXPECT_EQ(load_method_to_print(r, &none, st->pool), 1);

    /* a failing object call: reported with its status; an opening failure writes no row */
    struct Case {
        int32_t failing;
        int32_t listed, printed;   /* list_method's result; load_method_to_print's */
        size_t rows;               /* rows list_method printed */
    };
    // The row count tells how far a listing got: nothing before it is open, the heading when the
    // first source row fails, all 7 when only the closing calls fail. list_method returns 1 in
    // each case.
    const Case cases[] = {
        {WOB_LISTING_NEW, 1, -1, 0},
        {WOB_LISTING_BEGIN, 1, -1, 0},
        {WOB_LISTING_ROW, 1, -1, 1},          /* the heading only */
        {WOB_LISTING_DATAEND, 1, 0, 7},       /* the catalogue's listings end without 355 */
        {WOB_LISTING_FREE, 1, -1, 7},
    };
    for (const Case& c : cases) {
        FailingClass fc(c.failing);
        r->outputObject = &fc.object;
        s()->lines.clear();
        EXPECT_EQ(list_method(r, m), c.listed) << c.failing;
        // Counted before load_method_to_print runs, which adds its own lines to the same capture.
        EXPECT_EQ(lines(2).size(), c.rows) << c.failing;
        EXPECT_TRUE(anyLineHas("status 0x80008123")) << c.failing;
        EXPECT_EQ(load_method_to_print(r, &env, st->pool), c.printed) << c.failing;
    }
    // The last FailingClass went out of scope with the loop, so the record must not keep its
    // address when TearDown ends the compilation.
    r->outputObject = nullptr;
    // With no class on the object and none passed there is no chain to search; the next line
    // covers a real chain in which no class has the number. Both give the same status.
    WobObject classless{nullptr};
    EXPECT_EQ(wobmth(&classless, nullptr, WOB_LISTING_BEGIN, 0, nullptr), WOB_S_NOMETHOD);
    EXPECT_EQ(wobmth(wobroot(), nullptr, 12345, 0, nullptr), WOB_S_NOMETHOD);
}

}  // namespace
