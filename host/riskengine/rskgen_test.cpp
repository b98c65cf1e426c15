/*
** Tests of the engine's method definitions: a method defined by name or
** into its entry, source and blocks installed as copies, the refusals of
** bad installs, and a check that reads the source and sorts the names the
** method uses into inputs, outputs and intermediates.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qov/cmpa.h"
#include "riskkit.h"
#include "testkit.h"

namespace {

NameValue nv(const char* t) { return NameValue{(int64_t)std::strlen(t), (int64_t)std::strlen(t), const_cast<char*>(t)}; }

/* Lines one after another, each ended by a NUL. */
std::string joined(const std::vector<std::string>& lines) {
    std::string t;
    for (const std::string& l : lines) {
        t += l;
        t.push_back('\0');
    }
    return t;
}

std::vector<std::string> linesOf(const RiskObjectHeader* o) {
    const auto* m = static_cast<const RiskMethod*>(o->payload);
    std::vector<std::string> v;
    for (int32_t i = 0; i < m->lineCount; ++i) v.emplace_back(m->lines[i].text, static_cast<size_t>(m->lines[i].length));
    return v;
}

/* A session variable of that kind (object type 12). */
void variable(RiskSession* s, const char* name, int32_t kind, int32_t hostType = 1, int16_t length = 8) {
    auto* v = static_cast<RiskVariable*>(s->pool->alloc(s->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
    ASSERT_NE(v, nullptr);
    rsk_object_names(&v->h);
    std::string up(name);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    rskname(s, &v->h.name, up.data(), static_cast<int64_t>(up.size()));
    v->h.type = 12;
    v->kind = kind;
    v->hostType = hostType;
    v->valueLength = length;
    ASSERT_EQ(rsksymd(s, rsp_get_rsksymtbl(s, 12, 0), &v->h.name, &v->h), 0);
}

TEST(RiskMethods, DefinedByNameOrIntoTheirEntryAndInstalledAsCopies) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskMethodDetails d{nv("BondPV"), nv("Plain bond"), 'P'};
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(rsktrnd(s, &d, nullptr, &o), 0);
    ASSERT_NE(o, nullptr);
    NameValue upper = nv("BONDPV");
    EXPECT_EQ(rsktrn(s, &upper), o) << "the session's method object of that name";
    auto* m = static_cast<RiskMethod*>(o->payload);
    EXPECT_EQ(m->kind, 'P');
    EXPECT_EQ(std::string(m->text.text, static_cast<size_t>(m->text.length)), "Plain bond");
    RiskMethodDetails bare{nv("BondPV"), NameValue{}, 0};
    RiskObjectHeader* again = nullptr;
    ASSERT_EQ(rsktrnd(s, &bare, o, &again), 0);
    EXPECT_EQ(again, o);
    EXPECT_EQ(m->kind, 'N') << "no kind given";
    EXPECT_EQ(m->text.length, 0);

    RiskObjectHeader* filter = kit.object(10, "Flt");
    RiskMethodDetails noName{NameValue{}, NameValue{}, 'P'};
    EXPECT_EQ(rsktrnd(s, &d, filter, &again), 1) << "an entry that is no method";
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(rsktrnd(s, &noName, nullptr, &again), 1);
    EXPECT_EQ(rsktrnd(s, nullptr, nullptr, &again), 1);

    std::string text = joined({"method BondPV kind=price;", "  pv = 1;", "endmethod;"});
    const int32_t blocks[] = {2, 1, 2, 0, 0, 0};
    RiskMethodItems items{text.data(), static_cast<int64_t>(text.size()), 3, blocks, 2};
    ASSERT_EQ(rsktrni(s, o, &items, RSK_TRNI_LOAD), 0);
    text.assign(text.size(), 'x');   /* the object holds copies */
    EXPECT_EQ(linesOf(o), (std::vector<std::string>{"method BondPV kind=price;", "  pv = 1;", "endmethod;"}));
    ASSERT_EQ(m->blockCount, 2);
    EXPECT_EQ(std::vector<int32_t>(m->blocks, m->blocks + 6), std::vector<int32_t>(blocks, blocks + 6));
    EXPECT_EQ(m->vars, nullptr) << "a load sorts no names";
    EXPECT_EQ(m->args, nullptr) << "pv is no variable of the session";

    std::string shorter = joined({"method BondPV;", "endmethod;"});
    RiskMethodItems second{shorter.data(), static_cast<int64_t>(shorter.size()), 2, nullptr, 0};
    ASSERT_EQ(rsktrni(s, o, &second, RSK_TRNI_LOAD), 0);
    EXPECT_EQ(linesOf(o), (std::vector<std::string>{"method BondPV;", "endmethod;"}));
    EXPECT_EQ(m->blockCount, 0);

    /* refusals leave the object as it was */
    struct Case {
        const char* what;
        RiskObjectHeader* object;
        RiskMethodItems items;
        int32_t mode;
    };
    const Case cases[] = {
        {"mode 1", o, second, 1},
        {"more lines than the text holds", o, {shorter.data(), static_cast<int64_t>(shorter.size()), 3, nullptr, 0}, 2},
        {"a line past the size", o, {shorter.data(), static_cast<int64_t>(shorter.size()) - 1, 2, nullptr, 0}, 2},
        {"a negative size", o, {shorter.data(), -1, 0, nullptr, 0}, 2},
        {"blocks without their table", o, {shorter.data(), static_cast<int64_t>(shorter.size()), 2, nullptr, 1}, 2},
        {"text missing", o, {nullptr, 5, 0, nullptr, 0}, 2},
        {"no method", filter, second, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rsktrni(s, c.object, &c.items, c.mode), 1) << c.what;
        EXPECT_EQ(linesOf(o).size(), 2u) << c.what;
    }
}

TEST(RiskMethods, ACheckSortsTheNamesTheMethodUsesAndRefusesWhatDoesNotCompile) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    variable(s, "Rate", 1);
    variable(s, "PV", 1);
    variable(s, "Curve", 70);
    variable(s, "Name", 0, 2);
    /* what the compilation declared: a matrix, a plain scalar and a flagged input */
    auto symbol = [](CmpSymbol* next, const char* name, char type1, char type2, uint8_t flags, int32_t code) {
        CmpSymbol c{};
        c.next = next;
        c.name = name;
        c.length = static_cast<int32_t>(std::strlen(name));
        c.type1 = type1;
        c.type2 = type2;
        c.flags = flags;
        c.typeCode = code;
        return c;
    };
    CmpSymbol in2 = symbol(nullptr, "In2", 'v', 'c', CMPA_SYM_INPUT, 2);
    CmpSymbol scratch = symbol(&in2, "Scratch", 'v', 'n', 0, 1);
    CmpSymbol mx = symbol(&scratch, "MX", 'm', 'n', 0, 70);
    ASSERT_EQ(rskcmp0(s, "MLIB    .CAT."), 0);
    EXPECT_EQ(s->gen->checksPrepared, 1);
    EXPECT_STREQ(s->gen->checkModel, "MLIB    .CAT.");
    ASSERT_EQ(rskcmpof(s, &mx), 0);

    RiskMethodDetails d{nv("Chk"), NameValue{}, 'P'};
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(rsktrnd(s, &d, nullptr, &o), 0);
    std::string text = joined({"method Chk kind=price;", "  array loc[2] (1, 2);", "  t = rate * 2 + loc[1];",
                               "  pv = t + mx[1] + scratch;", "  if name = 'x' then pv = pv + curve[1] + in2;",
                               "  Rate.VOL = 0;", "endmethod;"});
    RiskMethodItems items{text.data(), static_cast<int64_t>(text.size()), 7, nullptr, 0};
    ASSERT_EQ(rsktrni(s, o, &items, RSK_TRNI_CHECK), 0);
    const auto* m = static_cast<const RiskMethod*>(o->payload);
    std::vector<std::string> got;
    for (int32_t i = 0; i < m->varCount; ++i)
        got.push_back(std::string(m->vars[i].name.text, static_cast<size_t>(m->vars[i].name.length)) + " " +
                      std::to_string(m->vars[i].category) + " " + std::to_string(m->vars[i].typeCode));
    /* 0 input, 1 output, 2 intermediate; the method's own array is none of them */
    EXPECT_EQ(got, (std::vector<std::string>{"t 2 1", "rate 0 1", "pv 1 1", "mx 0 70", "scratch 2 1", "name 0 2",
                                             "curve 0 70", "in2 0 2", "Rate.VOL 1 1"}));
    EXPECT_EQ(linesOf(o).size(), 7u);

    std::string broken = joined({"method Chk kind=price;", "  pv = (1 + ;", "endmethod;"});
    RiskMethodItems bad{broken.data(), static_cast<int64_t>(broken.size()), 3, nullptr, 0};
    EXPECT_EQ(rsktrni(s, o, &bad, RSK_TRNI_CHECK), 1);
    EXPECT_EQ(linesOf(o).size(), 7u) << "a refused check installs nothing";
    EXPECT_EQ(m->varCount, 9);

    ASSERT_EQ(rskcmp0(s, nullptr), 0);
    EXPECT_EQ(s->gen->offered, nullptr) << "a new compilation offers nothing yet";
    ASSERT_EQ(rsktrni(s, o, &items, RSK_TRNI_CHECK), 0);
    EXPECT_EQ(m->vars[3].category, RSK_MVAR_INTERMEDIATE) << "mx unknown now";
}

/* One argument node as "name type node cast direction bound descriptor". */
std::string argText(const RiskMethodArg& a) {
    return std::string(a.name.text, static_cast<size_t>(a.name.length)) + " " + std::to_string(a.typeCode) + " " +
           std::to_string(a.nodeKind) + " " + std::string(a.castText.text != nullptr ? a.castText.text : "",
                                                          static_cast<size_t>(a.castText.length)) +
           " " + (a.direction == RSK_ARG_IN ? "in" : a.direction == RSK_ARG_OUT ? "out" : "?") + " " +
           (a.bound != nullptr ? std::string(a.bound->name.text, static_cast<size_t>(a.bound->name.length)) : "-") + " " +
           a.descType + std::to_string(a.declaredLength);
}

std::vector<std::string> argsOf(const RiskObjectHeader* o) {
    std::vector<std::string> v;
    for (const RiskMethodArg* a = static_cast<const RiskMethod*>(o->payload)->args; a != nullptr; a = a->next)
        v.push_back(argText(*a));
    return v;
}

/* Variables an array is made of are read through it: before, a method reading its curve through an array had no such argument. */
TEST(RiskMethods, TheVariablesOfAMethodsArrayAreItsInputs) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    variable(s, "Z1", 1);
    variable(s, "Z2", 1);
    variable(s, "Notional", 1);
    RiskMethodDetails d{nv("Curve"), NameValue{}, 'P'};
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(rsktrnd(s, &d, nullptr, &o), 0);
    std::string text = joined({"method Curve kind=price;", "  array zc[2] Z1 z2;", "  array w[2] (1, 2);",
                               "  _value_ = notional * (zc[1] * w[1] + zc[2]);", "endmethod;"});
    RiskMethodItems items{text.data(), static_cast<int64_t>(text.size()), 5, nullptr, 0};
    ASSERT_EQ(rsktrni(s, o, &items, RSK_TRNI_LOAD), 0);
    EXPECT_EQ(argsOf(o), (std::vector<std::string>{"Z1 1 0  in Z1 n8", "z2 1 0  in Z2 n8", "notional 1 0  in NOTIONAL n8"}));
}

TEST(RiskMethods, AnInstallFindsTheArgumentsOfTheSourceAmongTheSessionsVariables) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    variable(s, "Notional", 1);
    variable(s, "Rate", 1);
    variable(s, "Ccy", 2, 2, 3);
    variable(s, "Disc", 6);
    variable(s, "_cashflow_", 1);
    RiskMethodDetails d{nv("Flows"), NameValue{}, 'P'};
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(rsktrnd(s, &d, nullptr, &o), 0);
    std::string text = joined({"method Flows kind=price;", "  t = notional * Rate.VOL;",
                               "  if ccy = 'EUR' then t = t + Disc.Ccy;", "  _cashflow_.NUM = 2;",
                               "  _cashflow_.MATDATE[1] = 100; _cashflow_.MATAMT[1] = t;",
                               "  _cashflow_.REPDATE[1] = 50; _cashflow_.REPAMT[1] = _cashflow_.CFINT[1];",
                               "  _cashflow_.FIXED.MATAMT[2] = t; _cashflow_.CFNOTE[1] = 1;",
                               "  _cashflow_.OVERLAP = 0; _cashflow_.SECAMT[1] = 0;", "  _value_ = t;", "endmethod;"});
    /* in the order of first use: variables read and written, casts, the reference, the cash-flow
       variables by suffix (the leg's own among them); t and _value_ are no variables */
    const std::vector<std::string> want{
        "notional 1 0  in NOTIONAL n8",           "Rate.VOL 1 10 VOL in RATE n8",
        "ccy 2 0  in CCY c3",                     "Disc.Ccy 6 6  in DISC n8",
        "_cashflow_.NUM 256 0 NUM out _CASHFLOW_ n8", "_cashflow_.MATDATE 250 0 MATDATE out _CASHFLOW_ n8",
        "_cashflow_.MATAMT 251 0 MATAMT out _CASHFLOW_ n8", "_cashflow_.REPDATE 252 0 REPDATE out _CASHFLOW_ n8",
        "_cashflow_.REPAMT 253 0 REPAMT out _CASHFLOW_ n8", "_cashflow_.CFINT 254 0 CFINT in _CASHFLOW_ n8",
        "_cashflow_.FIXED.MATAMT 251 0 MATAMT out _CASHFLOW_ n8", "_cashflow_.CFNOTE 255 0 CFNOTE out _CASHFLOW_ n8",
        "_cashflow_.OVERLAP 257 0 OVERLAP out _CASHFLOW_ n8", "_cashflow_.SECAMT 258 0 SECAMT out _CASHFLOW_ n8",
    };
    for (int32_t mode : {RSK_TRNI_LOAD, RSK_TRNI_CHECK}) {
        RiskMethodItems items{text.data(), static_cast<int64_t>(text.size()), 10, nullptr, 0};
        ASSERT_EQ(rsktrni(s, o, &items, mode), 0) << mode;
        EXPECT_EQ(argsOf(o), want) << "mode " << mode << ": installed again, the list is the new install's";
    }

    /* a stored source the front end cannot read loads without arguments; a check refuses it */
    std::string broken = joined({"method Flows kind=price;", "  _cashflow_.NUM = (1 + ;", "endmethod;"});
    RiskMethodItems bad{broken.data(), static_cast<int64_t>(broken.size()), 3, nullptr, 0};
    ASSERT_EQ(rsktrni(s, o, &bad, RSK_TRNI_LOAD), 0);
    EXPECT_TRUE(argsOf(o).empty());
    EXPECT_EQ(rsktrni(s, o, &bad, RSK_TRNI_CHECK), 1);

    /* a list the caller made stays over an install */
    RiskMethodArg mine{};
    mine.name = nv("Mine");
    auto* m = static_cast<RiskMethod*>(o->payload);
    m->args = &mine;
    RiskMethodItems items{text.data(), static_cast<int64_t>(text.size()), 10, nullptr, 0};
    ASSERT_EQ(rsktrni(s, o, &items, RSK_TRNI_LOAD), 0);
    EXPECT_EQ(m->args, &mine);
    m->args = nullptr;
    ASSERT_EQ(rsktrni(s, o, &items, RSK_TRNI_LOAD), 0);
    EXPECT_EQ(argsOf(o), want) << "without a list the install's own is set again";
}

}  // namespace

namespace {

/* Functions of one library for the generator, each "function NAME(x);" then its body lines and "endfunction;". */
void library(RiskSession* s, const std::vector<std::pair<std::string, std::vector<std::string>>>& functions) {
    for (const auto& [name, body] : functions) {
        std::vector<std::string> lines{"function " + name + "(x);"};
        lines.insert(lines.end(), body.begin(), body.end());
        lines.push_back("endfunction;");
        std::vector<const char*> texts;
        std::vector<int32_t> lens;
        for (const std::string& l : lines) {
            texts.push_back(l.c_str());
            lens.push_back(static_cast<int32_t>(l.size()));
        }
        ASSERT_EQ(rskfund(s, "LIB", 3, name.c_str(), static_cast<int32_t>(name.size()), texts.data(), lens.data(),
                          static_cast<int32_t>(lines.size())),
                  0);
    }
}

/* The program's functions marked referenced, in program order. */
std::string marked(RiskSession* s) {
    std::string out;
    for (const RiskGenFunction* f = rskgenprog(s)->functions; f != nullptr; f = f->next)
        if ((f->flags1 & 0x40) != 0) out += (out.empty() ? "" : " ") + std::string(f->name.text, f->name.length);
    return out;
}

int32_t waiting(const RiskGenCompiler* c) {
    int32_t n = 0;
    for (const RiskGenInput* in = c->input; in != nullptr; in = in->next) ++n;
    return n;
}

/*
** Text pushed into the generator's compiler is read as program text up to
** an end marker: by the next generator, or at once when the marker comes
** with the current scope's end-of-input flag set. What follows a marker
** waits for the next read; comment statements call nothing.
*/
TEST(RiskGenInput, PushedLinesAreReadThroughTheirEndMarker) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    library(s, {{"f1", {"  return helper(x);"}}, {"helper", {"  return x;"}}, {"f2", {}}, {"f3", {}}, {"f4", {}}});
    EXPECT_EQ(rskgencmp(s), nullptr) << "no compiler session before a pass is opened";
    ASSERT_EQ(rskicmp(nullptr, nullptr, s, 1) + rskmem0(s), 0);
    ASSERT_EQ(rskgen0(s), 0);
    RiskGenCompiler* c = rskgencmp(s);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(*rskgeneoi(c), 0);

    /* without the flag the marker waits for a generator, which reads through it */
    const char first[] = "a = f1(1); z = f4(9);";
    ASSERT_EQ(rskpush(c, first, 10, RSK_PUSH_LINE), 0) << "a counted text: only its first ten bytes";
    ASSERT_EQ(rskpush(c, RSK_END_OF_INPUT, 0, RSK_PUSH_LINE), 0);
    ASSERT_EQ(rskpush(c, "b = f2(2);", 0, RSK_PUSH_LINE), 0);
    EXPECT_EQ(marked(s), "");
    EXPECT_EQ(waiting(c), 3);
    ASSERT_EQ(rskgenveo(s), 0);
    EXPECT_EQ(marked(s), "f1 helper") << "f1 and what it calls; f4 was past the counted length";
    EXPECT_EQ(waiting(c), 1);
    EXPECT_EQ(c->endsRead, 1);

    /* with the flag the marker ends the input at once: the line before it is read */
    *rskgeneoi(c) = 1;
    ASSERT_EQ(rskpush(c, "* c = f3(3);", 0, RSK_PUSH_LINE), 0);
    ASSERT_EQ(rskpush(c, "d = f3", 0, RSK_PUSH_LINE), 0);
    ASSERT_EQ(rskpush(c, "  (4);", 0, RSK_PUSH_LINE), 0);
    EXPECT_EQ(marked(s), "f1 helper");
    ASSERT_EQ(rskpush(c, "  ;_q_U_i_T_;  ", 0, RSK_PUSH_LINE), 0);
    EXPECT_EQ(marked(s), "f1 helper f2 f3") << "f2 waited behind the first marker; f3's call goes over two lines";
    EXPECT_EQ(waiting(c), 0);
    EXPECT_EQ(c->endsRead, 2);

    /* a new pass keeps the session and its flag; a comment alone marks nothing */
    ASSERT_EQ(rskicmp(nullptr, nullptr, s, 1) + rskmem0(s), 0);
    ASSERT_EQ(rskgen0(s), 0);
    EXPECT_EQ(rskgencmp(s), c);
    ASSERT_EQ(rskpush(c, "* e = f4(5);", 0, RSK_PUSH_LINE), 0);
    ASSERT_EQ(rskpush(c, RSK_END_OF_INPUT, 0, RSK_PUSH_LINE), 0);
    EXPECT_EQ(marked(s), "");
    EXPECT_EQ(c->endsRead, 3);
}

/* The flag is the current scope's: a library function the compiler works on has its own. */
TEST(RiskGenInput, TheEndOfInputFlagIsTheCurrentScopes) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    library(s, {{"f1", {}}, {"f2", {}}});
    ASSERT_EQ(rskicmp(nullptr, nullptr, s, 1) + rskmem0(s), 0);
    ASSERT_EQ(rskgen0(s), 0);
    RiskGenCompiler* c = rskgencmp(s);
    ASSERT_NE(c, nullptr);
    RiskFunction* f2 = cmpglib(s, nullptr)->functions->next;
    ASSERT_EQ(std::string(f2->name.text, f2->name.length), "f2");
    EXPECT_EQ(rskgeneoi(c), &c->endOfInput);
    rskgenprog(s)->currentFunction = f2;
    EXPECT_EQ(rskgeneoi(c), &f2->endOfInput);
    c->endOfInput = 1; /* the top scope's flag does not end the function's input */
    ASSERT_EQ(rskpush(c, "x = f1(1);", 0, RSK_PUSH_LINE), 0);
    ASSERT_EQ(rskpush(c, RSK_END_OF_INPUT, 0, RSK_PUSH_LINE), 0);
    EXPECT_EQ(waiting(c), 2);
    f2->endOfInput = 1;
    ASSERT_EQ(rskpush(c, RSK_END_OF_INPUT, 0, RSK_PUSH_LINE), 0);
    EXPECT_EQ(marked(s), "f1");
    EXPECT_EQ(waiting(c), 1) << "the second marker waits for the next read";
    rskgenprog(s)->currentFunction = nullptr;
}

/* Bad pushes are refused and leave the input as it was. */
TEST(RiskGenInput, BadPushesAreRefused) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    ASSERT_EQ(rskicmp(nullptr, nullptr, s, 1), 0);
    RiskGenCompiler* c = rskgencmp(s);
    ASSERT_NE(c, nullptr);
    struct Case {
        RiskGenCompiler* session;
        const char* text;
        int32_t length;
        int32_t mode;
    };
    for (const Case& t : {Case{nullptr, "x;", 0, RSK_PUSH_LINE}, Case{c, nullptr, 0, RSK_PUSH_LINE},
                          Case{c, "x;", -1, RSK_PUSH_LINE}, Case{c, "x;", 0, 1}, Case{c, "x;", 0, 0}})
        EXPECT_EQ(rskpush(t.session, t.text, t.length, t.mode), 1) << t.length << " " << t.mode;
    EXPECT_EQ(waiting(c), 0);
    EXPECT_EQ(rskgeneoi(nullptr), nullptr);
    /* no pass open: a marker with the flag set is read without a program to mark */
    *rskgeneoi(c) = 1;
    ASSERT_EQ(rskpush(c, "y = f(1);", 0, RSK_PUSH_LINE), 0);
    ASSERT_EQ(rskpush(c, RSK_END_OF_INPUT, 0, RSK_PUSH_LINE), 0);
    EXPECT_EQ(waiting(c), 0);
    EXPECT_EQ(c->endsRead, 1);
}

}  // namespace
