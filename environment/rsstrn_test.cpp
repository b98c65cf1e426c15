/*
** Tests of methods checked against the risk engine and loaded on first
** use: a checked copy lists the variables the method uses and a method that
** does not compile is not written; a method of the compilation is checked
** from its own statements; a session method gets its kind, label, blocks
** and hidden flag from its catalogue, and one no catalogue holds is refused
** with its message.
*/
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cmpxml.h"
#include "mlutils.h"
#include "qovimage.h"
#include "risktest.h"
#include "rskmeth.h"
#include "rssobj.h"

namespace {

// The result points at the caller's characters without copying them, so the string must outlive
// every use of the vstring.
cmpxml_vstring vs(const char* s) { return cmpxml_vstring{0, static_cast<int64_t>(std::strlen(s)), s}; }

// Fixture with a risk session, the library MLIB on a test directory and the variables Rate and PV
// known to the session. A test calls compilation() before it uses st, r or holds(), since these
// are null until then.
class MethodCheck : public RiskSessionTest {
protected:
    std::string lib;
    RskMethodState* st = nullptr;
    CmpRecord* r = nullptr;
    void SetUp() override {
        RiskSessionTest::SetUp();
        lib = dir("mlib");
        assignLib("MLIB", lib);
        variable("Rate", 1);
        variable("PV", 1);
    }
    void TearDown() override {
        // The compilation can hold the risk session it was made with, so it is ended before the
        // base class takes the session down.
        if (r != nullptr) rskcompe(r);
        RiskSessionTest::TearDown();
    }
    // Puts a variable straight into the session's type 12 table under its upper-case name, without
    // going through the compiler. The methods of the tests write the same names in mixed or lower
    // case, such as "rate" for RATE.
    void variable(const char* name, int32_t kind) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        ASSERT_NE(v, nullptr);
        rsk_object_names(&v->h);
        std::string up(name);
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rskname(rs, &v->h.name, up.data(), static_cast<int64_t>(up.size()));
        v->h.type = 12;
        v->kind = kind;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 0), &v->h.name, &v->h), 0);
    }
    /* A compilation of the risk session (or of none). */
    void compilation(RiskSession* session) {
        // An earlier compilation is ended first, so a test may switch from one with a session to
        // one without. Methods and pointers taken from the old st or r must not be used
        // afterwards.
        if (r != nullptr) rskcompe(r);
        st = rskcompi(nullptr, session, nullptr, nullptr, cmphact, 0, 0);
        ASSERT_NE(st, nullptr);
        r = st->compiler;
    }
    QovStatus compile(const std::string& text) { return cmpcomp(r, text.data(), static_cast<int64_t>(text.size())); }
    /* The VariableList records of a method in mlib.cat as "subtype: names / types". */
    std::vector<std::string> variableLists(const char* cat, const char* method) {
        // The catalogue is opened as a directory of its own under the libref CATRECS, so its
        // records can be read as a table. The libref is released again at the end, after the
        // reader is closed, which lets the next call assign it to another catalogue.
        std::string d = lib + "/" + cat;
        char lr[9] = "CATRECS ";
        EXPECT_EQ(xhlasn2(lr, nullptr, d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), XO_OK);
        std::string key = std::string(method);
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        cmpxml_vstring t = vs("CATRECS.JQX_METHOD"), mk = vs(key.c_str()), pfx = vs("T");
        int32_t out = 0;
        std::vector<std::string> v;
        cmpxml_handle* h = cmpxml_input_prefix(&t, &mk, &pfx, nullptr, &out);
        auto view = [](const cmpxml_view* x) { return std::string(x->text, static_cast<size_t>(x->length)); };
        while (h != nullptr && cmpxml_readRecord(h) == 0) {
            if (view(cmpxml_getType(h)) != "VariableList") continue;
            const cmpxml_text* x = cmpxml_getXmlData(h);
            // The record's text becomes a map whose entry under the subtype is itself a map with
            // VarNames and VarTypes. For subtype "Input" with names "rate" and types "N" the
            // result is "Input: rate / N"; if the entry is not found, both parts stay empty.
            MapList* ml = xml_to_ml(x->text, x->length, ml_create(rs->pool));
            std::string sub = view(cmpxml_getSubtype(h));
            ml_element* e = ml != nullptr ? ml_get_entry_by_key(ml, sub.c_str()) : nullptr;
            auto* list = e != nullptr && e_is_maplist(e) ? static_cast<MapList*>(e_get_value(e)) : nullptr;
            const char* names = "";
            const char* types = "";
            if (list != nullptr) {
                mlread_string(list, "VarNames", &names, "");
                mlread_string(list, "VarTypes", &types, "");
            }
            v.push_back(sub + ": " + names + " / " + types);
        }
        cmpxml_cleanup(h);
        xhldas2(lr);
        return v;
    }
    /* 1 when mlib.cat holds the method. */
    bool holds(const char* cat, const char* method) {
        // The probe serves to carry the method name and the catalogue to the loader. It is made in
        // st, so a compilation must exist, but it need not have a risk session.
        RskMethod* probe = create_method(st, method, static_cast<int32_t>(std::strlen(method)), nullptr);
        std::snprintf(probe->sourceCatalog, sizeof probe->sourceCatalog, "MLIB.%s", cat);
        RskSource src{};
        src.pool = st->pool;
        // A status of 0 is not enough: the method counts as held when source lines came back as
        // well.
        const bool found = load_method_ds(r, probe, st->pool, nullptr, &src, nullptr) == 0 && src.lineCount > 0;
        if (src.buffer != nullptr) st->pool->free(st->pool, src.buffer);
        return found;
    }
    int logged(const std::string& piece) {
        int n = 0;
        // Each log line counts once, however often the piece occurs in it, so the tests can tell a
        // message given once from a repeated one.
        for (const std::string& l : lines(1)) n += l.find(piece) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(MethodCheck, ACheckedCopyListsWhatTheMethodUsesAndOneThatDoesNotCompileIsNotWritten) {
    ASSERT_EQ(writeCatalogueMethod("MLIB", "SRC", "BondPV", 'P',
                                   {"method BondPV kind=price;", "  t = 1 + rate;", "  pv = 100 / t;", "endmethod;"}),
              0);
    ASSERT_EQ(writeCatalogueMethod("MLIB", "SRC", "Broken", 'P', {"method Broken kind=price;", "  pv = (1 + ;", "endmethod;"}),
              0);
    EXPECT_EQ(variableLists("src", "BondPV"), std::vector<std::string>{}) << "stored unchecked: no variables";

    compilation(rs);
    // With this option each method is checked by the engine before it is copied. BondPV passes and
    // gains its variable lists: rate is read but never assigned, pv is a known variable that is
    // assigned, and t is assigned but not known to the session.
    r->checkBeforeWrite = 1;
    ASSERT_EQ(compile("COPYMETHOD OUTLIB=mlib.dst METHOD=mlib.src;\n"), 0);
    EXPECT_EQ(variableLists("dst", "BondPV"),
              (std::vector<std::string>{"Input: rate / N", "Output: pv / N", "Intermediate: t / N"}));
    EXPECT_TRUE(holds("DST", "BondPV"));
    EXPECT_FALSE(holds("DST", "Broken"));
    // The faulty expression is the second source line of Broken, and the message names that line.
    // The failure does not stop the copy of BondPV from the same catalogue.
    EXPECT_EQ(logged("The method Broken does not compile: line 2"), 1);
    // The check also leaves a method object in the risk session, found here under the upper-case
    // name, with the four source lines written above.
    NameValue name{32, 6, const_cast<char*>("BONDPV")};
    RiskObjectHeader* o = rsktrn(rs, &name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<const RiskMethod*>(o->payload)->kind, 'P') << "the engine's method object";
    EXPECT_EQ(static_cast<const RiskMethod*>(o->payload)->lineCount, 4);

    /* without a risk session nothing can be checked, so nothing is copied */
    compilation(nullptr);
    r->checkBeforeWrite = 1;
    ASSERT_EQ(compile("COPYMETHOD OUTLIB=mlib.other METHOD=mlib.src.BondPV;\n"), 0);
    EXPECT_FALSE(holds("OTHER", "BondPV"));
    EXPECT_EQ(logged("The method BondPV cannot be checked: the compilation has no risk session."), 1);
}

TEST_F(MethodCheck, AMethodOfTheCompilationIsCheckedFromItsOwnStatements) {
    compilation(rs);
    r->modelCatalog = "mlib.models";
    ASSERT_EQ(compile("METHOD BondPV KIND=PRICE;\n  BEGINBLOCK MAIN;\n  t = 1 + rate;\n  pv = 100 / t;\n  ENDBLOCK;\n"
                      "ENDMETHOD;\n"),
              0);
    ASSERT_EQ(r->returnCode, 0);
    RskMethod* m = find_method(st, "BONDPV", 6);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(check_method(r, m, nullptr), 0);
    ASSERT_NE(m->symbolContext, nullptr);
    // The checking model is named from modelCatalog "mlib.models": the libref is in upper case and
    // padded with blanks to 8 characters, the catalogue name follows as given.
    EXPECT_STREQ(rs->gen->checkModel, "MLIB    .models.");
    EXPECT_EQ(rs->gen->offered, r->symbols) << "the compilation's symbols are offered";
    const auto* checked = static_cast<const RiskMethod*>(static_cast<RiskObjectHeader*>(m->symbolContext)->payload);
    // The six lines are the statements METHOD, BEGINBLOCK, the two assignments, ENDBLOCK and
    // ENDMETHOD. The text of index 2 has lost its indentation, so the lines come from the parsed
    // statements and not from the raw source.
    ASSERT_EQ(checked->lineCount, 6);
    EXPECT_EQ(std::string(checked->lines[2].text, static_cast<size_t>(checked->lines[2].length)), "t = 1 + rate;");
    ASSERT_EQ(checked->blockCount, 1);
    // A block takes three numbers. The last two, 1 and 4, match the positions of BEGINBLOCK and
    // ENDBLOCK in the six lines when counting from 0.
    EXPECT_EQ(std::vector<int32_t>(checked->blocks, checked->blocks + 3), (std::vector<int32_t>{2, 1, 4}));
    /* the stored method lists what the check found */
    ASSERT_EQ(rskcompw(r), 0);
    EXPECT_EQ(variableLists("models", "BondPV"),
              (std::vector<std::string>{"Input: rate / N", "Output: pv / N", "Intermediate: t / N"}));
    /* the engine prepares a compilation's checks once */
    rs->gen->checkModel[0] = '\0';
    // The name was blanked just before, so its staying empty proves that a second check in the
    // same compilation does not prepare the model again.
    ASSERT_EQ(check_method(r, m, nullptr), 0);
    EXPECT_STREQ(rs->gen->checkModel, "");
}

/* A session method from its environment's catalogue: details, blocks and the hidden flag; a missing one is refused. */
TEST_F(MethodCheck, ASessionMethodTakesItsDetailsBlocksAndHiddenFlagFromTheCatalogue) {
    compilation(nullptr);
    // The option is set on the compilation that writes the method, not on the session's own
    // compiler. The session can therefore learn of it from the stored method alone.
    r->obfuscate = 1;
    RskMethod* m = create_method(st, "Secret", 6, nullptr);
    m->kind = 'G';
    std::snprintf(m->label, sizeof m->label, "Model of record");
    create_block(st, m, 2, 0);
    create_block(st, m, 0, 0);
    const std::vector<std::string> source = {"method Secret kind=model;", "  beginblock main;", "  x = 1;",
                                             "  endblock;", "endmethod;"};
    RskSource src{};
    src.pool = st->pool;
    // The buffer holds the lines one after another, each with its terminating zero, which is the 1
    // added per line. The first line has 25 characters and takes bytes 0 to 25, the second starts
    // at 26 and the third at 45; the five lines need 77 bytes.
    for (const std::string& l : source) src.size += static_cast<int64_t>(l.size()) + 1;
    src.buffer = static_cast<char*>(st->pool->alloc(st->pool, static_cast<uint64_t>(src.size), 0));
    for (const std::string& l : source) {
        std::memcpy(src.buffer + src.used, l.c_str(), l.size() + 1);
        src.used += static_cast<int64_t>(l.size()) + 1;
        ++src.lineCount;
    }
    ASSERT_EQ(rskmLines(&src), 0);
    void* handle = nullptr;
    char ref[9] = "        ";
    int32_t assigned = 0;
    ASSERT_EQ(write_method(r, m, &handle, &src, "MLIB", "risk", ref, &assigned), 0);
    // The handle is closed before the libref is released, and the release is made just when
    // write_method reports that it assigned one.
    rskmCloseHandle(handle);
    if (assigned) xhldas2(ref);

    EnvironmentRecord env{};
    rskEnvRecordInit(&env, "MLIB", "risk", 4, nullptr, 0);
    // The method object is made by name in the working environment, so rsstrns looks for its
    // records in MLIB.risk first.
    rs->working = &env;
    NameValue name{32, 6, const_cast<char*>("SECRET")};
    RiskObjectHeader* o = rsktrn(rs, &name);
    ASSERT_NE(o, nullptr);
    // The two bytes get different values because rsstrns sets both to 1 while it loads. Had it not
    // put the saved values back, loading would read 1 afterwards.
    rs->loading = 0;
    rs->loading2 = 1;
    RiskObjectHeader* out = nullptr;
    ASSERT_EQ(rsstrns(rs, nullptr, nullptr, nullptr, &out, o), 0);
    EXPECT_EQ(out, o);
    EXPECT_EQ(o->loadState, RSK_LOAD_COMPLETE);
    const auto* pm = static_cast<const RiskMethod*>(o->payload);
    EXPECT_EQ(pm->kind, 'G');
    EXPECT_EQ(std::string(pm->text.text, static_cast<size_t>(pm->text.length)), "Model of record");
    ASSERT_EQ(pm->lineCount, 5);
    EXPECT_EQ(std::string(pm->lines[2].text, static_cast<size_t>(pm->lines[2].length)), "  x = 1;")
        << "stored scrambled, read back plain";
    // Reading the stored method turns on the session compiler's option, from which rsstrns sets
    // hidden. It then puts the option back, so the next method is not hidden by mistake.
    EXPECT_EQ(pm->hidden, 1) << "an obfuscated method is hidden";
    ASSERT_EQ(pm->blockCount, 2);
    EXPECT_EQ(pm->blocks[0], 2);
    EXPECT_EQ(pm->blocks[3], 0);
    EXPECT_EQ(rs->loading, 0) << "the loading bytes are restored";
    EXPECT_EQ(rs->loading2, 1);
    EXPECT_EQ(static_cast<CmpRecord*>(rskcmpg(rs, 0))->obfuscate, 0) << "and the compiler's option";

    // rsktrn gives an object for a name that no catalogue holds; the failure shows on loading.
    // rsstrns clears out before it starts, so the object of the earlier call does not remain
    // there, and the load state stays at the header.
    NameValue none{32, 6, const_cast<char*>("NOSUCH")};
    RiskObjectHeader* missing = rsktrn(rs, &none);
    EXPECT_NE(rsstrns(rs, nullptr, nullptr, nullptr, &out, missing), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(missing->loadState, RSK_LOAD_HEADER);
    EXPECT_EQ(logged("Unknown problem reading method NOSUCH details from MLIB.risk."), 1);
    // env is a local of this test, so the session must let go of it before the test ends and
    // TearDown runs.
    rs->working = nullptr;
}

/* A loaded method the generation pass holds, freed: out of both catalogues and the pass, the session goes on. */
TEST_F(MethodCheck, AFreedMethodLeavesItsCataloguesAndTheGenerationPass) {
    compilation(nullptr);
    const std::vector<std::string> pv = {"method BondPV kind=price;", "  PV = Rate * 2;", "endmethod;"};
    ASSERT_EQ(writeCatalogueMethod("MLIB", "work", "BondPV", 'P', pv), 0);
    ASSERT_EQ(writeCatalogueMethod("MLIB", "perm", "BondPV", 'P', pv), 0);
    ASSERT_EQ(writeCatalogueMethod("MLIB", "work", "Other", 'P', {"method Other kind=price;", "  PV = 1;", "endmethod;"}), 0);
    EnvironmentRecord work{}, perm{};
    rskEnvRecordInit(&work, "MLIB", "work", 4, nullptr, 0);
    rskEnvRecordInit(&perm, "MLIB", "perm", 4, nullptr, 0);
    rs->working = &work;
    rs->permanent = &perm;
    NameValue bondName{32, 6, const_cast<char*>("BONDPV")}, otherName{32, 5, const_cast<char*>("OTHER")};
    // rssofiq loads each method from its catalogue, so the objects have lines and arguments before
    // the pass takes them up.
    RiskObjectHeader* bond = rssofiq(rs, rsktrn(rs, &bondName));
    RiskObjectHeader* other = rssofiq(rs, rsktrn(rs, &otherName));
    ASSERT_NE(bond, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(static_cast<const RiskMethod*>(bond->payload)->lineCount, 3);
    ASSERT_NE(static_cast<const RiskMethod*>(bond->payload)->args, nullptr) << "PV and Rate are its arguments";

    /* a pass that prepared and listed both */
    ASSERT_EQ(rskicmp(nullptr, nullptr, rs, 1), 0);
    ASSERT_EQ(rskmem0(rs), 0);
    // BondPV is prepared before Other but listed after it, and listed twice. Freeing it must thus
    // unlink entries at different places of the two lists, and more than one from the second.
    ASSERT_EQ(rskrsvt(rs, bond, nullptr), 0);
    ASSERT_EQ(rskrsvt(rs, other, nullptr), 0);
    ASSERT_EQ(rskprogadd(rs, other, RSK_LIST_PRICING), 0);
    ASSERT_EQ(rskprogadd(rs, bond, RSK_LIST_PRICING), 0);
    ASSERT_EQ(rskprogadd(rs, bond, RSK_LIST_POSTVAR), 0);

    ASSERT_EQ(rssofif(rs, bond), 0);
    EXPECT_FALSE(holds("work", "BondPV")) << "its own catalogue";
    EXPECT_FALSE(holds("perm", "BondPV")) << "and the permanent one the save copies it into";
    EXPECT_TRUE(holds("work", "Other"));
    RiskSymTable* methods = rsp_get_rsksymtbl(rs, RSK_TYPE_METHOD, 0);
    EXPECT_EQ(rsksym(rs, methods, &bondName), nullptr);
    // The object header can still be read after the free, but its payload is gone. Other is left
    // as the single entry of both lists, so head and tail must meet on it with no next entry.
    EXPECT_EQ(bond->payload, nullptr);
    const RiskGenState* g = rs->gen;
    ASSERT_NE(g->prepared, nullptr);
    EXPECT_EQ(g->prepared->method, other);
    EXPECT_EQ(g->prepared->next, nullptr);
    EXPECT_EQ(g->preparedTail, g->prepared);
    ASSERT_NE(g->entries, nullptr);
    EXPECT_EQ(g->entries->method, other);
    EXPECT_EQ(g->entries->next, nullptr);
    EXPECT_EQ(g->entriesTail, g->entries);

    /* the session goes on: the pass is generated and extended, and the name makes a method afresh */
    EXPECT_EQ(rskgen0(rs), 0);
    EXPECT_EQ(rskgenveo(rs), 0);
    ASSERT_EQ(rskprogadd(rs, other, RSK_LIST_POSTVAR), 0);
    // The new entry hangs directly behind the one that was left, which shows that the tail was
    // mended by the free and does not still lead to a removed entry.
    EXPECT_EQ(g->entries->next, g->entriesTail);
    // The name is free again, so a new object can be made under it. Loading it fails because the
    // method was removed from the working and the permanent catalogue alike.
    RiskObjectHeader* again = rsktrn(rs, &bondName);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rssofiq(rs, again), nullptr) << "no catalogue holds it any more";
    EXPECT_EQ(rssofiq(rs, other), other);
    rs->working = nullptr;
    rs->permanent = nullptr;
}

/* A delete that cannot reach the catalogue changes nothing; arguments that are no method are refused. */
TEST_F(MethodCheck, AMethodDeleteWithoutTheCatalogueChangesNothing) {
    NameValue name{32, 6, const_cast<char*>("BONDPV")};
    RiskObjectHeader* m = rsktrn(rs, &name);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(rskrsvt(rs, m, nullptr), 0);
    // This gives the session a compiler record without catalogue entries, the state in which
    // rsktrndel must return 1 before it touches anything. The method therefore stays in the
    // prepared list and is not marked deleted.
    ASSERT_EQ(rskcmpnew(rs), 0);
    auto* record = static_cast<CmpRecord*>(rskcmpg(rs, 0));
    ASSERT_EQ(record->entries, nullptr) << "the engine's own record has no entries of the environment";
    EXPECT_EQ(rsktrndel(rs, m), 1);
    EXPECT_EQ(rs->gen->prepared->method, m);
    EXPECT_EQ(m->deleted, 0);
    RiskObjectHeader notMethod{};
    // Type 12 is the type given to variables, so the object is refused for its type, and the null
    // pointers after it are refused too.
    notMethod.type = 12;
    EXPECT_EQ(rsktrndel(rs, &notMethod), 1);
    EXPECT_EQ(rsktrndel(rs, nullptr), 1);
    EXPECT_EQ(rsktrnf(rs, nullptr), 1);
}

}  // namespace
