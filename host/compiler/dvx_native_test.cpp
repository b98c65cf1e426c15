/*
** The native back end against the interpreter: the same bits over many
** market states of two pricing methods, the same statuses and journal
** lines for run errors, the interpreter whenever the setting switches
** native code off or a run is traced, and one compilation shared by
** compiler objects with the same program.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dvx_impl.h"
#include "dvx_pricing_cases.h"
#include "dvx_testkit.h"

namespace {

using dvxt::bits;
using dvxt::Fixture;
using dvxt::lastLine;

TEST(DorvexNative, BothBackEndsGiveTheSameBitsOverManyMarketStates) {
    const std::vector<dvxp::MarketState> states = dvxp::marketStates(100000);
    for (dvxp::Case k : {dvxp::cashFlowCase(), dvxp::bondCase()}) {
        Fixture native(1, 1), interp(1, 0);
        Fixture* both[2] = {&native, &interp};
        dvxp::Vectors v[2];
        double* pv[2];
        DvxMethod* m[2];
        for (int b = 0; b < 2; ++b) {
            Fixture& f = *both[b];
            v[b] = dvxp::defineVectors(f.api, f.c);
            ASSERT_EQ(dvxp::compileText(f.api, f.c, k.method), QOV_OK) << k.name << " " << f.lastError();
            m[b] = f.method("price");
            ASSERT_NE(m[b], nullptr);
            ASSERT_EQ(f.api->setPdvRow(f.e0, v[b].pos, &k.pos), QOV_OK);
            pv[b] = f.api->numAddress(f.sym("pv"), f.e0);
            ASSERT_NE(pv[b], nullptr);
        }
        EXPECT_EQ(native.api->nativeCode(m[0], DVX_BLOCK_MAIN), 1) << k.name;
        EXPECT_EQ(interp.api->nativeCode(m[1], DVX_BLOCK_MAIN), 0) << k.name;
        int64_t differ = 0;
        double worst = 0;
        for (const dvxp::MarketState& ms : states) {
            double got[2];
            for (int b = 0; b < 2; ++b) {
                Fixture& f = *both[b];
                ASSERT_EQ(f.api->setPdvRow(f.e0, v[b].mkt, const_cast<dvxp::MarketState*>(&ms)), QOV_OK);
                ASSERT_EQ(f.api->run(f.e0, m[b], DVX_BLOCK_MAIN), QOV_OK);
                got[b] = *pv[b];
            }
            if (bits(got[0]) != bits(got[1])) ++differ;
            double want = k.price(k, ms);
            double rel = std::fabs(got[0] - want) / want;
            if (rel > worst) worst = rel;
        }
        EXPECT_EQ(differ, 0) << k.name;
        EXPECT_LT(worst, 1e-13) << k.name;  /* and both are the C++ valuation, to rounding */
    }
}

/* Methods that fail at run time, each on both back ends. */
const char* kFaults =
    "array a[3] (1, 2, 3);\n"
    "method sub; i = 4; x = a[i]; endmethod;\n"
    "method sub2; i = 0; a[i] = 1; endmethod;\n"
    "method subnan; i = .; x = a[i]; endmethod;\n"
    "method step0; by = 0; do k = 1 to 3 by by; end; endmethod;\n"
    "method deep; runmethod deep; endmethod;\n"
    "function f(v[*]); return (v[5]); endfunc;\n"
    "method param; y = f(a); endmethod;\n"
    "method seed; call streaminit(1e300); endmethod;\n";

TEST(DorvexNative, RunErrorsKeepTheirStatusesAndJournalLines) {
    Fixture native(1, 1), interp(1, 0);
    ASSERT_EQ(native.compile(kFaults), QOV_OK) << native.lastError();
    ASSERT_EQ(interp.compile(kFaults), QOV_OK) << interp.lastError();
    struct Want {
        const char* method;
        QovStatus   status;
        const char* line;
    } cases[] = {
        {"sub", DVX_S_RUNTIME, "The subscript 4 is out of range for the array a. (sub block 2, line 2, column"},
        {"sub2", DVX_S_RUNTIME, "The subscript 0 is out of range for the array a."},
        {"subnan", DVX_S_RUNTIME, "The subscript . is out of range for the array a."},
        {"step0", DVX_S_RUNTIME, "The BY value of a DO loop is zero."},
        {"deep", DVX_S_NESTING, "Calls are nested too deeply in deep block 2."},
        {"param", DVX_S_RUNTIME, "The subscript 5 is out of range for the array parameter V."},
        {"seed", DVX_S_RUNTIME, "The seed 1e+300 is out of range"},
    };
    for (const Want& w : cases) {
        ASSERT_EQ(native.api->nativeCode(native.method(w.method), DVX_BLOCK_MAIN), 1) << w.method;
        QovStatus sn = native.run(w.method), si = interp.run(w.method);
        EXPECT_EQ(sn, w.status) << w.method;
        EXPECT_EQ(si, w.status) << w.method;
        std::string ln = lastLine(native.api->slotJournal(native.e0));
        std::string li = lastLine(interp.api->slotJournal(interp.e0));
        EXPECT_EQ(ln, li) << w.method;
        EXPECT_NE(ln.find(w.line), std::string::npos) << w.method << ": " << ln;
    }
}

/*
** Methods whose value comes out missing, and one that gives a value: what
** each back end names as the cause, at the line counted from the method's
** (or function's) own first line.
*/
const char* kMissingCauses =
    "function half(x); return (x / (x - x)); endfunc;\n"
    "method byzero;\n"
    "  a = 3;\n"
    "  v = a / (a - 3);\n"
    "endmethod;\n"
    "method unset; t = 2; v = exp(-rr * t); endmethod;\n"
    "method exparg; v = exp(rr); endmethod;\n"
    "method logzero; z = 0; v = log(z); endmethod;\n"
    "method huge; z = 1000; v = exp(z); endmethod;\n"
    "method modzero; z = 0; v = mod(7, z); endmethod;\n"
    "method first; z = 0; u = 1 / z;\n  v = log(z); endmethod;\n"
    "method infunc; v = half(4); endmethod;\n"
    "method loop; v = 0; do k = 1 to 3; v = v + k / (k - 2); end; endmethod;\n"
    "method fine; a = 2; v = a * 3; endmethod;\n"
    "method later; s = 0; do k = 1 to 4;\n"
    "  s = s + 1 / (k - 2); u = exp(s * k * 1e300); end; v = s; endmethod;\n"
    "method before; z = 0; a = 1 / z; v = 0;\n"
    "  do k = 1 to 3; v = v + exp(k * 1e306); w = v + 1; end; endmethod;\n";

/* Line n (from 1) of text, without its leading blanks. */
std::string lineOf(const std::string& text, int32_t n) {
    size_t at = 0;
    for (int32_t k = 1; k < n; ++k) at = text.find('\n', at) + 1;
    std::string line = text.substr(at, text.find('\n', at) - at);
    return line.substr(line.find_first_not_of(' '));
}

TEST(DorvexNative, BothBackEndsNameTheFirstOperationWithoutAValue) {
    const struct {
        const char* method;
        const char* what;  /* empty: the method gives a value */
        const char* owner; /* of the failing operation */
        int32_t line;      /* its line of the text */
    } cases[] = {
        {"byzero", "a division by zero", "method byzero", 4},
        {"unset", "a missing value (rr has no value)", "method unset", 6},
        {"exparg", "a missing argument to EXP (rr has no value)", "method exparg", 7},
        {"logzero", "an argument LOG does not take", "method logzero", 8},
        {"huge", "a result of EXP too large for a number", "method huge", 9},
        {"modzero", "a division by zero", "method modzero", 10},
        {"first", "a division by zero", "method first", 11},
        {"infunc", "a division by zero", "function HALF", 1},
        {"loop", "a division by zero", "method loop", 14},
        {"fine", "", "", 0},
        {"later", "a division by zero", "method later", 17},   /* a later pass's missing exp argument too */
        {"before", "a division by zero", "method before", 18}, /* not the loop's exp too large */
    };
    Fixture native(1, 1), interp(1, 0);
    for (Fixture* f : {&native, &interp}) {
        SCOPED_TRACE(f == &native ? "native" : "interpreter");
        ASSERT_EQ(f->compile(kMissingCauses), QOV_OK) << f->lastError();
        for (const auto& w : cases) {
            SCOPED_TRACE(w.method);
            if (f == &native) {
                EXPECT_EQ(f->api->nativeCode(f->method(w.method), DVX_BLOCK_MAIN), 1);
            }
            /* a record left by the run before is cleared, else the earlier failure would be named */
            ASSERT_EQ(f->api->clearRunFailure(f->e0), QOV_OK);
            ASSERT_EQ(f->run(w.method), QOV_OK);
            char buf[256];
            const int32_t n = f->api->runFailure(f->e0, buf, sizeof buf);
            const std::string what = w.what;
            const std::string cause = what.empty()
                                          ? ""
                                          : what + " in " + w.owner + " at '" + lineOf(kMissingCauses, w.line) +
                                                "' (line " + std::to_string(w.line) + " of its program)";
            EXPECT_EQ(std::string(buf, size_t(n)), cause);
            EXPECT_EQ(what.empty(), !std::isnan(f->num("v"))) << f->num("v");
        }
    }
    /* without a clear, the first failure stays the one named, on both back ends (native code's fix-up
    ** of a later missing result keeps it); a short buffer takes what fits */
    for (Fixture* f : {&native, &interp}) {
        SCOPED_TRACE(f == &native ? "native" : "interpreter");
        ASSERT_EQ(f->api->clearRunFailure(f->e0), QOV_OK);
        ASSERT_EQ(f->run("byzero"), QOV_OK);
        ASSERT_EQ(f->run("logzero"), QOV_OK);
        ASSERT_EQ(f->run("exparg"), QOV_OK);
        char small[12];
        EXPECT_EQ(f->api->runFailure(f->e0, small, sizeof small), 11);
        EXPECT_STREQ(small, "a division ");
        char buf[256];
        const int32_t n = f->api->runFailure(f->e0, buf, sizeof buf);
        EXPECT_NE(std::string(buf, size_t(n)).find("in method byzero"), std::string::npos) << buf;
    }
}

/*
** The same methods pushed line by line as read out of a method file, line k
** of the text at line 3k + 10 of the file and column 5 (blank lines and
** comments between them left out): the cause names the file's line, the
** function pushed as plain text keeps the text's own; a compile error and
** a run error name the file's line and column.
*/
TEST(DorvexNative, TextFromAMethodFileIsNamedByTheFilesLines) {
    const struct {
        const char* method;
        const char* what;
        int32_t line; /* of the text */
    } cases[] = {
        {"byzero", "a division by zero in method byzero", 4},
        {"unset", "a missing value (rr has no value) in method unset", 6},
        {"first", "a division by zero in method first", 11},
        {"loop", "a division by zero in method loop", 14},
    };
    const std::string text = kMissingCauses;
    Fixture native(1, 1), interp(1, 0);
    for (Fixture* f : {&native, &interp}) {
        SCOPED_TRACE(f == &native ? "native" : "interpreter");
        int32_t k = 1;
        for (size_t at = 0; at < text.size(); ++k) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            /* the function is the environment's own text, not the method file's */
            ASSERT_EQ(k == 1 ? f->api->pushText(f->c, line.data(), int64_t(line.size()))
                             : f->api->pushTextAt(f->c, line.data(), int64_t(line.size()), 3 * k + 10, 5),
                      QOV_OK);
            at = end + 1;
        }
        ASSERT_EQ(f->api->parse(f->c), QOV_OK) << f->lastError();
        ASSERT_EQ(f->api->allocate(f->c), QOV_OK);
        ASSERT_EQ(f->api->generate(f->c, nullptr, 0, 0), QOV_OK) << f->lastError();
        for (const auto& w : cases) {
            SCOPED_TRACE(w.method);
            ASSERT_EQ(f->api->clearRunFailure(f->e0), QOV_OK);
            ASSERT_EQ(f->run(w.method), QOV_OK);
            char buf[256];
            const int32_t n = f->api->runFailure(f->e0, buf, sizeof buf);
            EXPECT_EQ(std::string(buf, size_t(n)), std::string(w.what) + " at '" + lineOf(text, w.line) + "' (line " +
                                                       std::to_string(3 * w.line + 10) + " of its method file)");
        }
        ASSERT_EQ(f->api->clearRunFailure(f->e0), QOV_OK);
        ASSERT_EQ(f->run("infunc"), QOV_OK);
        char buf[256];
        const int32_t n = f->api->runFailure(f->e0, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, size_t(n)),
                  "a division by zero in function HALF at '" + lineOf(text, 1) + "' (line 1 of its program)");
    }

    /* a statement over two lines of the file: its second line counts on from the first, from column 1 */
    Fixture f(1, 1);
    const char first[] = "method bad; x = 1;", second[] = "  y = (x +; endmethod;";
    ASSERT_EQ(f.api->pushTextAt(f.c, first, int64_t(sizeof first - 1), 20, 3), QOV_OK);
    ASSERT_EQ(f.api->pushTextAt(f.c, second, int64_t(sizeof second - 1), 21, 1), QOV_OK);
    EXPECT_NE(f.api->parse(f.c), QOV_OK);
    EXPECT_EQ(f.lastError().rfind("21:11 ", 0), 0u) << f.lastError();
    Fixture two(1, 1);
    const char both[] = "method bad;\n  y = (1 +; endmethod;";
    ASSERT_EQ(two.api->pushTextAt(two.c, both, int64_t(sizeof both - 1), 7, 9), QOV_OK);
    EXPECT_NE(two.api->parse(two.c), QOV_OK);
    EXPECT_EQ(two.lastError().rfind("8:11 ", 0), 0u) << two.lastError();
    /* a run error names the file's line and column */
    Fixture run(1, 0);
    const char idx[] = "method sub; array a[2]; i = 3; x = a[i]; endmethod;";
    ASSERT_EQ(run.api->pushTextAt(run.c, idx, int64_t(sizeof idx - 1), 40, 4), QOV_OK);
    ASSERT_EQ(run.api->parse(run.c), QOV_OK) << run.lastError();
    ASSERT_EQ(run.api->allocate(run.c), QOV_OK);
    ASSERT_EQ(run.api->generate(run.c, nullptr, 0, 0), QOV_OK) << run.lastError();
    EXPECT_NE(run.run("sub"), QOV_OK);
    EXPECT_NE(lastLine(run.api->slotJournal(run.e0)).find("line 40, column "), std::string::npos)
        << lastLine(run.api->slotJournal(run.e0));
    /* no place outside the file */
    EXPECT_EQ(run.api->pushTextAt(run.c, idx, 3, 0, 1), QOV_S_BADARG);
    EXPECT_EQ(run.api->pushTextAt(run.c, idx, 3, 1, 0), QOV_S_BADARG);
}

/* Text comparisons on both back ends: constants on either side, padding, bytes below the blank and
** above 'z', empty texts, temporaries that keep their trailing blanks, and texts too long for code in line. */
TEST(DorvexNative, TextComparisonsAgreeWithTheInterpreter) {
    const std::string tab = "\t", high = "\xe9", forty(40, 'x');
    struct Case {
        std::string test;
        double      want;
    } cases[] = {
        {"v3 = 'EUR'", 1},          {"v3 = 'EUR   '", 1},       {"v8 = 'EUR'", 1},
        {"v3 = 'EU'", 0},           {"v3 = 'EURO'", 0},          {"v3 ^= 'EUR'", 0},
        {"v3 ^= 'eur'", 1},         {"'EUR' = v3", 1},           {"'EUR' ^= v8", 0},
        {"e = ''", 1},              {"e = ' '", 1},              {"e ^= 'A'", 1},
        {"'' = e", 1},              {"(v3 || '  ') = 'EUR'", 1}, {"(v3 || ' x') = 'EUR'", 0},
        {"(v3 || '  ') = 'EU'", 0}, {"'EU' = (v3 || '  ')", 0},  {"v3 = v8", 1},
        {"v3 < 'EUS'", 1},          {"v3 < 'EUR'", 0},           {"v3 <= 'EUR '", 1},
        {"v3 > 'EUQZZ'", 1},        {"v3 >= 'EURA'", 0},         {"v3 < v8 || 'A'", 1},
        {"'ab" + tab + "' = 'ab'", 0}, {"'ab" + tab + "' < 'ab'", 1}, {"'ab' > 'ab" + tab + "'", 1},
        {"e > '" + tab + "'", 1},   {"e < 'A'", 1},              {"'a' > 'B'", 1},
        {"'Z' < 'a'", 1},           {"'" + high + "' > 'z'", 1}, {"'" + high + "' = '" + high + "'", 1},
        {"lv = '" + forty + "'", 1}, {"lv = '" + forty + "y'", 0}, {"lv ^= '" + forty + "  '", 0},
        {"lv > '" + forty.substr(1) + "w'", 1},
    };
    std::string text = "method m;\n  length v3 $ 3 v8 $ 8 e $ 4 lv $ 40;\n"
                       "  v3 = 'EUR'; v8 = 'EUR'; e = ''; lv = '" + forty + "';\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "  if " + cases[i].test + " then r" + std::to_string(i) + " = 1; else r" + std::to_string(i) + " = 0;\n";
    text += "  select (v3); when ('USD') s = 1; when ('EUR') s = 2; otherwise s = 3; end;\nendmethod;\n";
    Fixture native(1, 1), interp(1, 0);
    for (Fixture* f : {&native, &interp}) {
        ASSERT_EQ(f->compile(text), QOV_OK) << f->lastError();
        ASSERT_EQ(f->run("m"), QOV_OK) << f->lastError();
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(f->num(("r" + std::to_string(i)).c_str()), cases[i].want) << cases[i].test << (f == &native ? " (native)" : "");
        EXPECT_EQ(f->num("s"), 2);
    }
    EXPECT_EQ(native.api->nativeCode(native.method("m"), DVX_BLOCK_MAIN), 1);
}

/* Arrays whose elements are named variables: in the slot's storage, in a data vector row (bound
** twice, so the row's address is read at run time), and both at once; reads, writes and the
** subscript errors give the same values, statuses and journal lines on both back ends. */
TEST(DorvexNative, ArraysOfNamedVariablesAgreeWithTheInterpreter) {
    const char* text =
        "method m;\n"
        "  array g[4] x1 x2 x3 x4;\n"
        "  array row[2] shift y2;\n"
        "  array pd[1] shift;\n"
        "  do k = 1 to 4; g[k] = 10 * k + pd[1]; end;\n"
        "  s = 0; do k = 4 to 1 by -1; s = s * 3 + g[k]; end;\n"
        "  y2 = 7; t = row[1] + row[2]; u = x3;\n"
        "endmethod;\n"
        "method hi; array h[2] u1 u2; i = 3; h[i] = 1; endmethod;\n"
        "method lo; array h2[2] w1 w2; i = 0.5; z = h2[i]; endmethod;\n";
    Fixture native(1, 1), interp(1, 0);
    dvxp::MarketState rows[2]{};
    rows[0].shift = 0.25;
    rows[1].shift = -2;
    for (Fixture* f : {&native, &interp}) {
        const char* which = f == &native ? " (native)" : " (interpreter)";
        dvxp::Vectors v = dvxp::defineVectors(f->api, f->c);
        ASSERT_EQ(f->compile(text), QOV_OK) << f->lastError();
        EXPECT_EQ(f->api->nativeCode(f->method("m"), DVX_BLOCK_MAIN), f == &native ? 1 : 0);
        for (const dvxp::MarketState& r : rows) {
            ASSERT_EQ(f->api->setPdvRow(f->e0, v.mkt, const_cast<dvxp::MarketState*>(&r)), QOV_OK);
            ASSERT_EQ(f->run("m"), QOV_OK) << f->lastError() << which;
            const double d = r.shift;
            EXPECT_EQ(f->num("x2"), 20 + d) << which;
            EXPECT_EQ(f->num("s"), ((40 + d) * 3 + 30 + d) * 9 + (20 + d) * 3 + 10 + d) << which;
            EXPECT_EQ(f->num("t"), d + 7) << which;
            EXPECT_EQ(f->num("u"), 30 + d) << which;
        }
    }
    for (const char* m : {"hi", "lo"}) {
        EXPECT_EQ(native.run(m), DVX_S_RUNTIME) << m;
        EXPECT_EQ(interp.run(m), DVX_S_RUNTIME) << m;
        const std::string ln = lastLine(native.api->slotJournal(native.e0));
        EXPECT_EQ(ln, lastLine(interp.api->slotJournal(interp.e0))) << m;
        EXPECT_NE(ln.find("is out of range for the array"), std::string::npos) << ln;
    }
}

/* Text moves and temporaries on both back ends: cut to the room, blank-padded, a temporary's
** trailing blanks kept, empty and blank sources, a text moved onto itself; the stored bytes,
** padding and lengths are the same. */
TEST(DorvexNative, TextMovesStoreTheSameBytesAsTheInterpreter) {
    const char* text =
        "method m;\n"
        "  length v1 $ 1 v3 $ 3 v8 $ 8 e $ 4 w $ 12 z $ 5;\n"
        "  v3 = 'EURO'; v8 = v3; v1 = v8; e = ''; z = 'a b  ';\n"
        "  w = 'ab  ' || 'c'; w = w; z = e;\n"
        "  n = 0;\n"
        "  do k = 1 to 3;\n"
        "    select (v8 || '  ');\n"
        "      when ('EUR') n = n + 1;\n"
        "      otherwise n = n + 100;\n"
        "    end;\n"
        "    select (w);\n"
        "      when ('ab  c') n = n + 10;\n"
        "      otherwise n = n + 1000;\n"
        "    end;\n"
        "  end;\n"
        "endmethod;\n";
    Fixture native(1, 1), interp(1, 0);
    for (Fixture* f : {&native, &interp}) {
        ASSERT_EQ(f->compile(text), QOV_OK) << f->lastError();
        ASSERT_EQ(f->run("m"), QOV_OK) << f->lastError();
        EXPECT_EQ(f->num("n"), 33);
    }
    EXPECT_EQ(native.api->nativeCode(native.method("m"), DVX_BLOCK_MAIN), 1);
    const struct {
        const char* name;
        const char* want;
    } vars[] = {{"v1", "E"}, {"v3", "EUR"}, {"v8", "EUR     "}, {"e", "    "}, {"w", "ab  c       "}, {"z", "     "}};
    for (const auto& v : vars) {
        DvxText* a = native.api->charValue(native.sym(v.name), native.e0);
        DvxText* b = interp.api->charValue(interp.sym(v.name), interp.e0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->length, b->length) << v.name;
        EXPECT_EQ(std::string(a->text, size_t(a->capacity)), std::string(b->text, size_t(b->capacity))) << v.name;
        EXPECT_EQ(std::string(a->text, size_t(a->length)), v.want) << v.name;
    }
}

/* A missing value other than the standard one, with a payload of its own. */
double otherMissing() {
    const uint64_t payload = 0xFFFFFE0000000041ull;
    double d;
    std::memcpy(&d, &payload, 8);
    return d;
}

/* Native code (0) and the interpreter (1), each with the pricing cases' data vectors. */
struct BothBackEnds {
    Fixture       native{1, 1};
    Fixture       interp{1, 0};
    Fixture*      both[2] = {&native, &interp};
    dvxp::Vectors v[2];
    QovStatus compile(int k, const char* text) {
        v[k] = dvxp::defineVectors(both[k]->api, both[k]->c);
        return both[k]->compile(text);
    }
    /* Both compiled with text, native code made for method m: the first failing status. */
    QovStatus compileBoth(const char* text, const char* m) {
        for (int k = 0; k < 2; ++k)
            if (QovStatus st = compile(k, text); st != QOV_OK) return st;
        return native.api->nativeCode(native.method(m), DVX_BLOCK_MAIN) == 1 ? QOV_OK : DVX_S_RUNTIME;
    }
    /* Method m of back end k run on the market state row. */
    QovStatus runOn(int k, const char* m, dvxp::MarketState& row) {
        Fixture& f = *both[k];
        QovStatus st = f.api->setPdvRow(f.e0, v[k].mkt, &row);
        return st == QOV_OK ? f.run(m) : st;
    }
};

/* ABS, INT, FLOOR and CEIL in line: the interpreter's bits for halves, signed zeros, huge and
** infinite values from a data vector, and missing values with their own payloads. */
TEST(DorvexNative, RoundingFunctionsGiveTheInterpretersBits) {
    const char* text = "method m; a = abs(shift); i = int(shift); f = floor(shift); c = ceil(shift); endmethod;\n";
    const double inputs[] = {2.5, -2.5, 0.49999999999999994, -0.0, 0.0, 7, -1e300, 4503599627370497.0,
                             HUGE_VAL, -HUGE_VAL, std::nan(""), otherMissing()};
    BothBackEnds two;
    Fixture& native = two.native;
    Fixture** both = two.both;
    dvxp::Vectors* v = two.v;
    for (int k = 0; k < 2; ++k) ASSERT_EQ(two.compile(k, text), QOV_OK) << both[k]->lastError();
    EXPECT_EQ(native.api->nativeCode(native.method("m"), DVX_BLOCK_MAIN), 1);
    for (double x : inputs) {
        dvxp::MarketState row{};
        row.shift = x;
        uint64_t got[2][4];
        for (int k = 0; k < 2; ++k) {
            Fixture& f = *both[k];
            ASSERT_EQ(f.api->setPdvRow(f.e0, v[k].mkt, &row), QOV_OK);
            ASSERT_EQ(f.run("m"), QOV_OK);
            const char* names[4] = {"a", "i", "f", "c"};
            for (int n = 0; n < 4; ++n) got[k][n] = bits(f.num(names[n]));
        }
        for (int n = 0; n < 4; ++n) EXPECT_EQ(got[0][n], got[1][n]) << x << " result " << n;
    }
}

/*
** EXP in line: both back ends give the C library's bits over the whole
** range, at the table's edges and beyond them, alone and summed in a loop
** made without tests; a result that is not finite and a missing argument
** give the same missing values on both.
*/
TEST(DorvexNative, ExpGivesTheLibrarysBitsOnBothBackEnds) {
    /* many: more sites than are made in line, the later ones calling exp */
    const char* text =
        "method m; e = exp(shift); h = exp(-shift * 0.5);\n"
        "  t = 0; do k = 1 to 8; t = t + exp(-shift * k); end; endmethod;\n"
        "method many; a1 = exp(shift); a2 = exp(shift); a3 = exp(shift); a4 = exp(shift); a5 = exp(shift);\n"
        "  a6 = exp(shift); a7 = exp(shift); a8 = exp(shift); a9 = exp(shift); a10 = exp(shift); endmethod;\n";
    std::vector<double> inputs = {0.0,    -0.0,   0x1p-54, 0x1p-55, 511.99,   512.0,     -512.0,       709.78,
                                  709.79, -745.2, -708.4,  1e-300,  HUGE_VAL, -HUGE_VAL, std::nan(""), otherMissing()};
    uint64_t seed = 20261231;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(seed >> 11) * 0x1p-53;
        inputs.push_back(i % 2 == 0 ? -746.0 + u * 1456.0 : u * 0.1);
    }
    BothBackEnds two;
    ASSERT_EQ(two.compileBoth(text, "m"), QOV_OK) << two.native.lastError() << two.interp.lastError();
    for (double x : inputs) {
        dvxp::MarketState row{};
        row.shift = x;
        double got[2][3];
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(two.runOn(k, "m", row), QOV_OK);
            got[k][0] = two.both[k]->num("e");
            got[k][1] = two.both[k]->num("h");
            got[k][2] = two.both[k]->num("t");
        }
        ASSERT_EQ(two.runOn(0, "many", row), QOV_OK);
        EXPECT_EQ(bits(two.native.num("a1")), bits(got[0][0])) << x;
        EXPECT_EQ(bits(two.native.num("a10")), bits(got[0][0])) << x;
        for (int n = 0; n < 3; ++n) EXPECT_EQ(bits(got[0][n]), bits(got[1][n])) << x << " result " << n;
        const double e = std::exp(x), h = std::exp(-x * 0.5);
        if (std::isfinite(e)) {
            EXPECT_EQ(bits(got[0][0]), bits(e)) << x;
        } else {
            EXPECT_TRUE(std::isnan(got[0][0])) << x;
        }
        /* an argument that is not finite is missing before EXP sees it */
        if (std::isfinite(x) && std::isfinite(h)) {
            EXPECT_EQ(bits(got[0][1]), bits(h)) << x;
        }
        double t = 0;
        for (int k = 1; k <= 8; ++k) t = t + std::exp(-x * k);
        if (std::isfinite(x) && std::isfinite(t)) {
            EXPECT_EQ(bits(got[0][2]), bits(t)) << x;
        }
    }
    /*
    ** Every entry of the table under its whole range of rests, by the last
    ** 20 bits of exp over [0, ln 2), where the results lie in [1, 2): a
    ** sum of whole numbers that one wrong bit anywhere changes.
    */
    const char* sweep =
        "method sweep; s = 0; do k = 0 to 199999; t = exp(k * shift + curve[1]);\n"
        "  s = s + mod(t * 4503599627370496, 1048576); end; endmethod;\n";
    BothBackEnds again;
    ASSERT_EQ(again.compileBoth(sweep, "sweep"), QOV_OK) << again.native.lastError() << again.interp.lastError();
    const double step = std::log(2.0) / 200000;
    for (int part = 0; part < 10; ++part) {
        dvxp::MarketState row{};
        row.shift = step;
        row.curve[0] = step * part / 10;
        double sum[2];
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(again.runOn(k, "sweep", row), QOV_OK);
            sum[k] = again.both[k]->num("s");
        }
        double want = 0;
        for (int k = 0; k < 200000; ++k)
            want = want + std::fmod(std::exp(k * row.shift + row.curve[0]) * 4503599627370496.0, 1048576.0);
        EXPECT_EQ(bits(sum[0]), bits(want)) << "native, part " << part;
        EXPECT_EQ(bits(sum[1]), bits(want)) << "interpreter, part " << part;
    }
}

/*
** Loops known to end by themselves within a bounded number of passes (by
** a test of their counting variable or by its range as a subscript) run
** to their end though a stop is asked, on both back ends, with the same
** values when none is. Loops that only look so (a step that stalls in
** floating point, a step that may not run, a second write, a zero step, a
** write through an array that holds the variable) and loops that run too
** long, alone or with the loops inside them, keep their test and stop.
** Each of those has a guard that ends it within a few hundred thousand
** passes, so that a loop wrongly left without its test ends as OK.
*/
TEST(DorvexNative, LoopsThatEndByThemselvesRunOutAndOthersStillStop) {
    const char* text =
        "array p[10] (0.5, 1, 2, 3, 4, 5, 6, 7, 8, 10);\n"
        "array w[2] j2 z2;\n"
        "method up; s = 0; do k = 1 to 100; s = s + k; end; endmethod;\n"
        "method down; s = 0; do k = 10 to -5 by -1.5; s = s * 2 + k; end; endmethod;\n"
        "method search; t = 4.5; j = 1; do while (j < 9 and p[j + 1] < t); j = j + 1; end; endmethod;\n"
        "method until; j = 0; do until (j >= 7); j = j + 0.5; end; endmethod;\n"
        "method bysub; i = 1; do while (p[i + 1] < 4.5); i = i + 1; end; endmethod;\n"
        "method pastend; i = 1; do while (p[i + 1] < 100); i = i + 1; end; endmethod;\n"
        "method othersub; n = 0; i = 1; m = 1; do while (p[m] < 100 and n < 200000); i = i + 1; n = n + 1; end;"
        " endmethod;\n"
        "method nested; s = 0; do k = 1 to 20; j = 1; do while (j < 30); j = j + 1; s = s + j * k; end; end;"
        " endmethod;\n"
        "method stall; n = 0; j = 9007199254740992; do while (j < 9007199254741000 and n < 200000);"
        " j = j + 1; n = n + 1; end; endmethod;\n"
        "method maybe; n = 0; j = 1; do while (j < 9 and n < 200000); n = n + 1; if x then j = j + 1; end;"
        " endmethod;\n"
        "method twice; n = 0; j = 1; do while (j < 9 and n < 200000); j = j + 1; n = n + 1; j = j - 1; end;"
        " endmethod;\n"
        "method still; n = 0; j = 1; do while (j < 9 and n < 200000); j = j + 0; n = n + 1; end; endmethod;\n"
        "method viaarray; n = 0; j2 = 1; do while (j2 < 9 and n < 200000); j2 = j2 + 1; n = n + 1;"
        " if n < 100000 then w[1] = 1; end; endmethod;\n"
        "method long; s = 0; do k = 1 to 1e6; s = s + 1; end; endmethod;\n"
        "method deep; s = 0; do k = 1 to 1000; do m = 1 to 1000; s = s + 1; end; end; endmethod;\n";
    const struct {
        const char* name;
        std::vector<const char*> vars;  /* the variables it sets */
    } ending[] = {{"up", {"s", "k"}}, {"down", {"s", "k"}}, {"search", {"t", "j"}}, {"until", {"j"}}, {"bysub", {"i"}},
                  {"nested", {"s", "k", "j"}}};
    const char* const stopping[] = {"stall", "maybe", "twice", "still", "viaarray", "othersub", "long", "deep"};
    Fixture native(1, 1), interp(1, 0);
    for (Fixture* f : {&native, &interp}) ASSERT_EQ(f->compile(text), QOV_OK) << f->lastError();
    for (Fixture* f : {&native, &interp}) {
        const char* which = f == &native ? " (native)" : " (interpreter)";
        ASSERT_EQ(f->api->stopRuns(f->e0, 1), QOV_OK);
        for (const auto& m : ending) {
            ASSERT_EQ(f->api->nativeCode(f->method(m.name), DVX_BLOCK_MAIN), f == &native ? 1 : 0) << m.name;
            EXPECT_EQ(f->run(m.name), QOV_OK) << m.name << which;
        }
        for (const char* m : stopping) EXPECT_EQ(f->run(m), DVX_S_STOPPED) << m << which;
        EXPECT_EQ(f->run("pastend"), DVX_S_RUNTIME) << which;  /* ended by its subscript's range */
        ASSERT_EQ(f->api->stopRuns(f->e0, 0), QOV_OK);
    }
    for (const auto& m : ending) {
        ASSERT_EQ(native.run(m.name), QOV_OK) << m.name;
        ASSERT_EQ(interp.run(m.name), QOV_OK) << m.name;
        for (const char* v : m.vars) EXPECT_EQ(bits(native.num(v)), bits(interp.num(v))) << m.name << " " << v;
    }
    EXPECT_EQ(native.num("s"), 210 * 464);  /* nested: the sum of j * k, j from 2 to 30, k from 1 to 20 */
    ASSERT_EQ(native.run("search"), QOV_OK);
    EXPECT_EQ(native.num("j"), 5);
}

/*
** Runs of numeric instructions made without their tests give the checked
** run's bits, statuses and journal lines: an overflow that a later division
** hides, a missing value whose sign a negation turns, a subscript that is
** only in range without the tests (the error then leaves storage as the
** interpreter does), an element read of a place written just before, and
** exp inside such a run: its result too large, its argument infinite (whose
** exp of 0 would hide it) or missing, each named as the interpreter names it.
*/
TEST(DorvexNative, RunsWithoutTestsGiveTheCheckedRunsBits) {
    const char* text =
        "array v[2] p1 p2;\n"
        "array q[3] (10, 20, 30);\n"
        "method m;\n"
        "  pre = shift + 1; a = shift * 1e300; b = 1 / a; c = b + pre; n = -shift; d = c * 2;\n"
        "  p1 = d - 1; e = v[1] + p1; i = b + 1; f = q[i] * 2; post = f + e;\n"
        "endmethod;\n"
        "method neg; w1 = 5; y = w1 * 3; nn = -shift; z = y + 1; endmethod;\n" /* the negation alone sees shift */
        "method disc; g = 2 - exp(shift * 1e300); g2 = 1 - exp(-shift); endmethod;\n"
        "method disc2; h = 3 + exp(-shift * 1e300) * 2; endmethod;\n"; /* alone, so that no other result tells */
    const char* const names[] = {"pre", "a",    "b", "c",  "n", "d", "p1", "e", "i",
                                 "f",   "post", "y", "nn", "z", "g", "h",  "g2"};
    const double inputs[] = {0.25, -3, 1e10, -1e10, 0, otherMissing(), std::nan(""), HUGE_VAL, 1e-320, 7};
    BothBackEnds two;
    Fixture& native = two.native;
    Fixture& interp = two.interp;
    Fixture** both = two.both;
    dvxp::Vectors* v = two.v;
    for (int k = 0; k < 2; ++k) ASSERT_EQ(two.compile(k, text), QOV_OK) << both[k]->lastError();
    ASSERT_EQ(native.api->nativeCode(native.method("m"), DVX_BLOCK_MAIN), 1);
    int errors = 0;
    for (double x : inputs) {
        dvxp::MarketState row{};
        row.shift = x;
        QovStatus st[2];
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(both[k]->api->setPdvRow(both[k]->e0, v[k].mkt, &row), QOV_OK);
            st[k] = both[k]->run("m");
            ASSERT_EQ(both[k]->run("neg"), QOV_OK);
        }
        std::string failure[2];
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(both[k]->api->clearRunFailure(both[k]->e0), QOV_OK);
            ASSERT_EQ(both[k]->run("disc2"), QOV_OK);
            ASSERT_EQ(both[k]->run("disc"), QOV_OK);
            char buf[256];
            failure[k].assign(buf, size_t(both[k]->api->runFailure(both[k]->e0, buf, sizeof buf)));
        }
        EXPECT_EQ(failure[0], failure[1]) << x;
        EXPECT_EQ(st[0], st[1]) << x;
        if (st[1] != QOV_OK) {
            ++errors;
            EXPECT_EQ(lastLine(native.api->slotJournal(native.e0)), lastLine(interp.api->slotJournal(interp.e0))) << x;
        }
        for (const char* name : names) EXPECT_EQ(bits(native.num(name)), bits(interp.num(name))) << x << " " << name;
    }
    EXPECT_GT(errors, 0);  /* the subscript error is among the cases */
}

/*
** Loops made first without the tests of their results, then again as
** checked code from their entry values when a result is not finite, give
** the interpreter's bits, statuses, journal lines and first failure: a
** discounting like the bond's (a rate found by a search, exp), a sum over
** passes whose later pass fails (the values of the passes before are what
** the checked loop starts from), a comparison with a result whose test was
** put off (taken for a number, wrong when it is missing) and with a copy
** (never taken for one), a loop that would
** not end on an infinite value the checked loop makes missing, and a DO
** loop with a BY of zero inside; each also in the runs that take the
** checked form at once after the first form has given way. Results whose
** tests a later result of the pass carries: one that only a divisor or a
** branch not taken reads (its own test stands), one written over before
** its reader, one read after an inner loop that would not end on it
** (which then tests it on the way round), and a sum tested only at the end.
*/
TEST(DorvexNative, LoopsWithoutTestsGiveTheCheckedLoopsBits) {
    const char* text =
        "array tn[4] (0.5, 1, 2, 5);\n"
        "method disc; pv = 0;\n"
        "  do j = 0 to 3;\n"
        "    t = 6 - j / 2 - shift * j;\n"
        "    if t <= tn[1] then r = shift; else if t >= tn[4] then r = shift * 2;\n"
        "    else do; i = 1; do while (tn[i + 1] < t); i = i + 1; end;\n"
        "      r = shift + (t - tn[i]) / (tn[i + 1] - tn[i]); end;\n"
        "    pv = pv + 100 * exp(-r * t);\n"
        "  end; endmethod;\n"
        "method sums; s = 0; do k = 1 to 5; s = s + 1 / (k - 3 * shift); x = s * 2; end; endmethod;\n"
        "method cmp; c = 0; d = 0; lim = 3;\n"
        "  do k = 1 to 4; y = shift * k + 1; if y < lim then c = c + 1; else d = d + y; e = d * 2; end; endmethod;\n"
        "method copy; c = 0; d = 0; lim = 3;\n" /* y a copy, which no test vouches for */
        "  do k = 1 to 4; y = shift; if y < lim then c = c + 1; else d = d + k; e = d * 2; end; endmethod;\n"
        "method grow; g = shift; n = 0; do while (g > 1); g = g * 2; n = n + 1; end; endmethod;\n"
        "method byin; s = 0; do k = 1 to 3; s = s + k * shift; u = s * 2; do m = 1 to 2 by shift; u = u + m; end; "
        "end; endmethod;\n"
        "method half; s = 0; do k = 1 to 3; a = (k - 1) * shift * 1e300;\n"
        "  if k = 1 then b = a + 1; else b = 2 / a; s = s + b; end; endmethod;\n"
        "method redo; s = 0; do k = 1 to 3; a = shift * 1e300; a = k; s = s + a * 2; end; endmethod;\n"
        "method spin; y = 0; do k = 1 to 2; t = 1 / shift; c = t; n = 0;\n"
        "  do while (n < c); n = n + 1; if n > 5 then n = 5; end; y = y + t * 2; end; endmethod;\n"
        "method total; s = 0; do k = 1 to 3; s = s + exp(shift * k * 300); end; endmethod;\n";
    const char* const methods[] = {"disc", "sums", "cmp", "copy", "grow", "byin", "half", "redo", "spin", "total"};
    const char* const names[] = {"pv",  "j", "t", "r", "i", "s", "k", "x", "c", "d",
                                 "lim", "y", "e", "g", "n", "u", "m", "a", "b"};
    const double inputs[] = {0.25, 1, 0, -1, 3, 0.6, 1e306, -1e306, otherMissing(), std::nan(""), HUGE_VAL};
    BothBackEnds two;
    Fixture** both = two.both;
    dvxp::Vectors* v = two.v;
    for (int k = 0; k < 2; ++k) ASSERT_EQ(two.compile(k, text), QOV_OK) << both[k]->lastError();
    int failures = 0, errors = 0;
    for (const char* m : methods) {
        ASSERT_EQ(two.native.api->nativeCode(two.native.method(m), DVX_BLOCK_MAIN), 1) << m;
        /* each input nine times: after the first form gives way the next eight runs take the checked
        ** one at once, so that each input meets the first form too */
        for (double x : inputs)
            for (int again = 0; again < 9; ++again) {
                SCOPED_TRACE(std::string(m) + " " + std::to_string(x) + " run " + std::to_string(again));
                dvxp::MarketState row{};
                row.shift = x;
                QovStatus st[2];
                std::string failure[2], line[2];
                for (int k = 0; k < 2; ++k) {
                    Fixture& f = *both[k];
                    for (const char* n : names) *f.api->numAddress(f.sym(n), f.e0) = -7;
                    ASSERT_EQ(f.api->setPdvRow(f.e0, v[k].mkt, &row), QOV_OK);
                    ASSERT_EQ(f.api->clearRunFailure(f.e0), QOV_OK);
                    st[k] = f.run(m);
                    char buf[256];
                    failure[k].assign(buf, size_t(f.api->runFailure(f.e0, buf, sizeof buf)));
                    line[k] = lastLine(f.api->slotJournal(f.e0));
                }
                EXPECT_EQ(st[0], st[1]);
                EXPECT_EQ(failure[0], failure[1]);
                if (st[1] != QOV_OK) {
                    EXPECT_EQ(line[0], line[1]);
                }
                if (again == 0) {
                    failures += failure[1].empty() ? 0 : 1;
                    errors += st[1] != QOV_OK ? 1 : 0;
                }
                for (const char* n : names) EXPECT_EQ(bits(two.native.num(n)), bits(two.interp.num(n))) << n;
            }
    }
    /* among the cases: runs that fail at some pass, a BY of zero, and runs without a failure */
    EXPECT_GT(failures, 10);
    EXPECT_GT(errors, 0);
    EXPECT_LT(failures, int(std::size(methods) * std::size(inputs)));
    /* a value of its own, so that both back ends cannot agree on a wrong one */
    dvxp::MarketState row{};
    row.shift = 0.6;
    ASSERT_EQ(two.native.api->setPdvRow(two.native.e0, v[0].mkt, &row), QOV_OK);
    ASSERT_EQ(two.native.run("sums"), QOV_OK);
    double sum = 0;
    for (int k = 1; k <= 5; ++k) sum = sum + 1 / (k - 3 * row.shift);
    EXPECT_EQ(bits(two.native.num("s")), bits(sum));
}

/*
** Variables native code keeps in registers reach storage as the
** interpreter leaves it: before a nested run that reads them and after
** one that writes them, at a run error and at a stop the host asked for,
** and not over what a failing nested run wrote. Each method is run on both
** back ends and every variable it touches compared bit for bit.
*/
TEST(DorvexNative, VariablesInRegistersReachStorageAtCallsErrorsAndStops) {
    const char* text =
        "array q[3] (10, 20, 30);\n"
        "method inner; t = s * 2; s = s + 100; endmethod;\n"
        "method outer; s = 0; t = 0; do k = 1 to 3; s = s + k; runmethod inner; s = s + t; end; endmethod;\n"
        "method fails; s = 0; do k = 1 to 5; s = s + q[k]; t = s / 2; end; endmethod;\n"
        "method bad; s = 7; x = q[9]; endmethod;\n"
        "method caller; s = 1; t = s + 1; runmethod bad; s = 2; endmethod;\n"
        "method spin; n = 0; s = 0; do while (n >= 0); n = n + 1; s = s + n; end; endmethod;\n";
    const struct {
        const char* method;
        bool        stop;     /* run with a stop pending */
        QovStatus   status;
    } cases[] = {{"outer", false, QOV_OK}, {"fails", false, DVX_S_RUNTIME}, {"caller", false, DVX_S_RUNTIME},
                 {"spin", true, DVX_S_STOPPED}};
    const char* const names[] = {"s", "t", "k", "x", "n"};
    Fixture native(1, 1), interp(1, 0);
    for (Fixture* f : {&native, &interp}) ASSERT_EQ(f->compile(text), QOV_OK) << f->lastError();
    for (const auto& c : cases) {
        ASSERT_EQ(native.api->nativeCode(native.method(c.method), DVX_BLOCK_MAIN), 1) << c.method;
        for (Fixture* f : {&native, &interp}) {
            for (const char* n : names) *f->api->numAddress(f->sym(n), f->e0) = -1;
            ASSERT_EQ(f->api->stopRuns(f->e0, c.stop ? 1 : 0), QOV_OK);
            EXPECT_EQ(f->run(c.method), c.status) << c.method << (f == &native ? " (native)" : " (interpreter)");
            ASSERT_EQ(f->api->stopRuns(f->e0, 0), QOV_OK);
        }
        for (const char* n : names) EXPECT_EQ(bits(native.num(n)), bits(interp.num(n))) << c.method << " " << n;
    }
    /* the values themselves, so that both back ends cannot agree on a wrong one */
    ASSERT_EQ(native.run("outer"), QOV_OK);
    EXPECT_EQ(native.num("s"), 1354);  /* after each pass: 101 + 2, 205 + 210, 518 + 836 */
    EXPECT_EQ(native.run("fails"), DVX_S_RUNTIME);
    EXPECT_EQ(native.num("s"), 60);
    EXPECT_EQ(native.num("k"), 4);
    EXPECT_EQ(native.run("caller"), DVX_S_RUNTIME);
    EXPECT_EQ(native.num("s"), 7);
    EXPECT_EQ(native.num("t"), 2);
}

/*
** Loop counters native code counts in integer registers give the
** interpreter's bits: read as numbers in and after their loop, changed by a
** nested run between passes, given a fraction in the body, copied, counted
** down, near and past the sizes integers are kept for, and a negative zero
** (whose bits an integer would lose). A subscript out of range by a counter
** gives the same status and journal line.
*/
TEST(DorvexNative, CountersInIntegerRegistersGiveTheInterpretersBits) {
    const char* text =
        "array q[5] (10, 20, 30, 40, 50);\n"
        "method setk; k = 100; endmethod;\n"
        "method after; s = 0; do k = 1 to 3; s = s + k * 0.5 + q[k + 2]; end; y = k * 2; endmethod;\n"
        "method nested; k = 2; s = q[k]; runmethod setk; s = s + k; n = 0; do k = 1 to 10; n = n + 1;"
        " runmethod setk; end; endmethod;\n"
        "method fraction; s = 0; do k = 1 to 10; if k = 3 then k = 7.5; s = s + k; end; endmethod;\n"
        "method copied; s = 0; do k = 1 to 5; m = k; j = 1; do while (j < m); j = j + 1; end; "
        "s = s * 10 + q[j]; end; endmethod;\n"
        "method down; s = 0; do k = 5 to -3 by -2; s = s * 10 + k; end; endmethod;\n"
        "method big; s = 0; do k = 2147483646 to 2147483650; s = s + k; end; j = 2147483647; "
        "do while (j < 2147483650); j = j + 1; end; endmethod;\n"
        "method huge; s = 0; do k = 4294967290 to 4294967299 by 3; s = s + k; end; endmethod;\n"
        "method negzero; z = -0; do k = z to 0; y = k; end; m = z; endmethod;\n"
        "method past; s = 0; do k = 1 to 9; s = s + q[k + 1]; end; endmethod;\n";
    const struct {
        const char* method;
        QovStatus   status;
        const char* var;       /* a variable it sets, and its value */
        double      value;
    } cases[] = {{"after", QOV_OK, "y", 8},          {"nested", QOV_OK, "s", 120},   {"fraction", QOV_OK, "s", 28.5},
                 {"copied", QOV_OK, "s", 123450},    {"down", QOV_OK, "s", 53087},   {"big", QOV_OK, "s", 10737418240},
                 {"huge", QOV_OK, "s", 17179869178}, {"negzero", QOV_OK, "m", 0},    {"past", DVX_S_RUNTIME, "s", 140}};
    const char* const names[] = {"s", "n", "z", "k", "y", "m", "j"};
    Fixture native(1, 1), interp(1, 0);
    for (Fixture* f : {&native, &interp}) ASSERT_EQ(f->compile(text), QOV_OK) << f->lastError();
    for (const auto& c : cases) {
        ASSERT_EQ(native.api->nativeCode(native.method(c.method), DVX_BLOCK_MAIN), 1) << c.method;
        for (Fixture* f : {&native, &interp}) {
            for (const char* n : names) *f->api->numAddress(f->sym(n), f->e0) = -1;
            EXPECT_EQ(f->run(c.method), c.status) << c.method << (f == &native ? " (native)" : " (interpreter)");
        }
        if (c.status != QOV_OK) {
            EXPECT_EQ(lastLine(native.api->slotJournal(native.e0)), lastLine(interp.api->slotJournal(interp.e0)));
        }
        for (const char* n : names) EXPECT_EQ(bits(native.num(n)), bits(interp.num(n))) << c.method << " " << n;
        EXPECT_EQ(native.num(c.var), c.value) << c.method;
    }
    ASSERT_EQ(native.run("nested"), QOV_OK);
    EXPECT_EQ(native.num("n"), 1);
    EXPECT_EQ(native.num("k"), 101);  /* the nested run's value, stepped once */
    ASSERT_EQ(native.run("negzero"), QOV_OK);
    EXPECT_TRUE(std::signbit(native.num("m")));
    EXPECT_EQ(native.run("past"), DVX_S_RUNTIME);
    EXPECT_NE(lastLine(native.api->slotJournal(native.e0)).find("The subscript 6 is out of range for the array q."),
              std::string::npos);
}

TEST(DorvexNative, TracedOrSwitchedOffRunsUseTheInterpreter) {
    const char* text =
        "method _print_; call setop('PRINT'); endmethod;\n"
        "method m; s = 0; do k = 1 to 4; s = s + k * 1.5; end; endmethod;\n";
    Fixture off(1, 0);
    ASSERT_EQ(off.compile(text), QOV_OK);
    EXPECT_EQ(off.api->nativeCode(off.method("m"), DVX_BLOCK_MAIN), 0);
    EXPECT_EQ(off.api->nativeCode(off.method("m"), DVX_BLOCK_INIT), -1);

    Fixture f(1, 1);
    /* made here, not read from an earlier run's cache entry: the listing waits for the compile it asked for */
    qovh_set_text(f.k.h, "OSENV.DORVEX_JIT_CACHE", "0");
    /* a name of this process's own: the test's two runs (native, interpreter) may run at once */
    std::string list = testing::TempDir() + "dvx_native_list." + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(f.api->pushText(f.c, text, int64_t(std::strlen(text))), QOV_OK);
    ASSERT_EQ(f.api->parse(f.c), QOV_OK);
    ASSERT_EQ(f.api->allocate(f.c), QOV_OK);
    ASSERT_EQ(f.api->generate(f.c, list.c_str(), 1, 0), QOV_OK);
    FILE* in = std::fopen(list.c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::string listing;
    char buf[512];
    while (std::fgets(buf, sizeof buf, in)) listing += buf;
    std::fclose(in);
    std::remove(list.c_str());
    EXPECT_NE(listing.find("m block 2 (frame"), std::string::npos) << listing;
    EXPECT_NE(listing.find("native code)"), std::string::npos) << listing;
    EXPECT_EQ(f.api->nativeCode(f.method("m"), DVX_BLOCK_MAIN), 1);

    /* printing on: the interpreter runs, tracing each assignment */
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.num("s"), 15);
    QOVJournal* j = f.api->slotJournal(f.e0);
    int64_t before = j->lineCount(j);
    ASSERT_EQ(f.run("_print_"), QOV_OK);
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.num("s"), 15);
    EXPECT_NE(lastLine(j).find("="), std::string::npos);
    EXPECT_GT(j->lineCount(j), before + 4);
}

TEST(DorvexNative, CompilersOfOneProgramShareTheirNativeCode) {
    dvxp::Case k = dvxp::bondCase();
    Fixture a(2, 1), b(3, 1);
    for (Fixture* f : {&a, &b}) {
        dvxp::defineVectors(f->api, f->c);
        ASSERT_EQ(dvxp::compileText(f->api, f->c, k.method), QOV_OK) << f->lastError();
    }
    auto* ca = reinterpret_cast<dvx::Compiler*>(a.c);
    auto* cb = reinterpret_cast<dvx::Compiler*>(b.c);
    ASSERT_EQ(ca->units.size(), cb->units.size());
    dvx::nativeWait(ca);
    dvx::nativeWait(cb);
    int32_t shared = 0;
    for (size_t i = 0; i < ca->units.size(); ++i) {
        EXPECT_NE(dvx::nativeOf(ca->units[i]), nullptr) << i;
        if (dvx::nativeOf(ca->units[i]) == dvx::nativeOf(cb->units[i])) ++shared;
    }
    EXPECT_EQ(shared, int32_t(ca->units.size()));
}

TEST(DorvexNative, ThreadsCompileAndRunAtOnce) {
    /* four threads, each its own compiler object of one program (a shared compilation), and a
    ** fifth compiler whose four slots run on four threads */
    const dvxp::Case k = dvxp::bondCase();
    const std::vector<dvxp::MarketState> states = dvxp::marketStates(2000);
    std::vector<double> want;
    for (const dvxp::MarketState& m : states) want.push_back(k.price(k, m));
    auto price = [&](Fixture& f, dvxp::Vectors v, DvxExec* e, int64_t* bad) {
        DvxMethod* m = f.method("price");
        double* pv = f.api->numAddress(f.sym("pv"), e);
        f.api->setPdvRow(e, v.pos, const_cast<dvxp::Position*>(&k.pos));
        for (size_t i = 0; i < states.size(); ++i) {
            f.api->setPdvRow(e, v.mkt, const_cast<dvxp::MarketState*>(&states[i]));
            if (f.api->run(e, m, DVX_BLOCK_MAIN) != QOV_OK || std::fabs(*pv - want[i]) > 1e-9 * want[i]) ++*bad;
        }
    };
    int64_t bad[8] = {0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            Fixture f(1, 1);
            dvxp::Vectors v = dvxp::defineVectors(f.api, f.c);
            if (dvxp::compileText(f.api, f.c, k.method) != QOV_OK ||
                f.api->nativeCode(f.method("price"), DVX_BLOCK_MAIN) != 1) {
                bad[t] = -1;
                return;
            }
            price(f, v, f.e0, &bad[t]);
        });
    for (std::thread& t : ts) t.join();
    Fixture f(4, 1);
    dvxp::Vectors v = dvxp::defineVectors(f.api, f.c);
    ASSERT_EQ(dvxp::compileText(f.api, f.c, k.method), QOV_OK) << f.lastError();
    ts.clear();
    for (int s = 0; s < 4; ++s) ts.emplace_back([&, s] { price(f, v, f.api->slotHandle(f.c, s), &bad[4 + s]); });
    for (std::thread& t : ts) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << t;
}

TEST(DorvexNative, NoMemoryIsWritableAndExecutableAtOnce) {
    Fixture f(1, 1);
    dvxp::defineVectors(f.api, f.c);
    ASSERT_EQ(f.compile(dvxp::kBondMethod), QOV_OK) << f.lastError();
    ASSERT_EQ(f.api->nativeCode(f.method("price"), DVX_BLOCK_MAIN), 1);
    FILE* maps = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    char line[512];
    int32_t mappings = 0;
    while (std::fgets(line, sizeof line, maps)) {
        char perms[8] = {0};
        if (std::sscanf(line, "%*s %7s", perms) != 1) continue;
        ++mappings;
        EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << line;
    }
    std::fclose(maps);
    EXPECT_GT(mappings, 0);
}

}  // namespace

namespace {

/* A method long enough that its native code takes a while to make: n assignments over 20 variables. */
std::string longMethod(int n) {
    std::string t = "method long;\n  y = 0.5;\n";
    for (int i = 0; i < 20; ++i) t += "  x" + std::to_string(i) + " = " + std::to_string(i) + " * 0.01;\n";
    for (int i = 0; i < n; ++i) {
        const std::string v = "x" + std::to_string(i % 20);
        t += "  " + v + " = x" + std::to_string((i + 7) % 20) + " * 1.01 + " + std::to_string(i) + " / (1 + y * y);\n";
        if (i % 5 == 4) t += "  if " + v + " > 1 then y = y + " + v + " * 0.5; else y = y - exp(-" + v + ");\n";
    }
    return t + "endmethod;\n";
}

}  // namespace

/*
** A compile gives the program back before its native code is made: the
** interpreter runs it meanwhile and native code from its end, with the same
** bits; a compiler destroyed while its native code is still being made, and
** a child forked then, lose nothing and wait for nothing that never ends.
*/
TEST(DorvexNative, NativeCodeMadeWhileTheInterpreterRunsGivesTheSameBits) {
    const std::string text = longMethod(120);
    Fixture interp(1, 0);
    ASSERT_EQ(interp.compile(text), QOV_OK) << interp.lastError();
    ASSERT_EQ(interp.run("long"), QOV_OK);
    const double want = interp.num("y");
    {
        Fixture f(1, 1);
        ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();
        ASSERT_EQ(f.run("long"), QOV_OK); /* by whichever back end is ready */
        EXPECT_EQ(bits(f.num("y")), bits(want));
        EXPECT_EQ(f.api->nativeCode(f.method("long"), DVX_BLOCK_MAIN), 1); /* waits for the compile */
        ASSERT_EQ(f.run("long"), QOV_OK);
        EXPECT_EQ(bits(f.num("y")), bits(want));
    }
    for (int round = 0; round < 3; ++round) {
        Fixture f(1, 1);
        ASSERT_EQ(f.compile(longMethod(121 + round)), QOV_OK) << f.lastError();
        if (round == 2) {
            std::fflush(nullptr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                /* the child compiles and runs on its own: the JIT is not held by a thread it lacks */
                Fixture g(1, 1);
                const bool ok = g.compile(text) == QOV_OK && g.run("long") == QOV_OK &&
                                g.api->nativeCode(g.method("long"), DVX_BLOCK_MAIN) == 1 &&
                                bits(g.num("y")) == bits(want);
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        /* destroyed at once, its native code perhaps still being made */
    }
}

/*
** Threads asking at once whether a method has native code while its
** compile is still in hand each wait for that compile: every answer is 1,
** none the interpreter's 0 of a thread that came second. (The sanitizer
** tree also sees the compiles in hand shared between the threads.)
*/
TEST(DorvexNative, ThreadsAskingAtOnceDuringTheCompileEachWaitForIt) {
    for (int round = 0; round < 3; ++round) {
        Fixture f(1, 1);
        std::atomic<int32_t> ready{0};
        std::atomic<int32_t> go{0}; /* 1: ask, 2: the compile failed, nothing to ask */
        DvxMethod* m = nullptr;
        std::vector<int32_t> answers(4, -2);
        std::vector<std::thread> threads;
        /* the threads wait first, so that they ask the moment the compile gives the program back */
        for (size_t i = 0; i < answers.size(); ++i)
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (go.load() == 0) std::this_thread::yield();
                if (go.load() == 1) answers[i] = f.api->nativeCode(m, DVX_BLOCK_MAIN);
            });
        while (ready.load() < int32_t(answers.size())) std::this_thread::yield();
        const bool compiled = f.compile(longMethod(130 + round)) == QOV_OK;
        m = compiled ? f.method("long") : nullptr;
        go.store(m != nullptr ? 1 : 2);
        for (std::thread& t : threads) t.join();
        ASSERT_TRUE(compiled) << f.lastError();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(answers, std::vector<int32_t>(answers.size(), 1)) << "round " << round;
    }
}

/*
** A large method runs a quick build's native code as soon as it is asked
** for, and the optimised code once that is in: each gives the
** interpreter's bits, statuses and journal lines, for finite inputs and
** for those whose runs fail their tests (missing, overflowing, a division
** by zero). The quick code stays callable after the optimised code took its
** place, so each build is run here in turn.
*/
TEST(DorvexNative, AQuickBuildRunsFirstThenTheOptimisedCodeEachWithTheInterpretersBits) {
    std::string text = "method long;\n  y = shift;\n  z = 1 / (shift - 2);\n";
    for (int i = 0; i < 20; ++i) text += "  x" + std::to_string(i) + " = shift * " + std::to_string(i + 1) + ";\n";
    text += longMethod(60).substr(std::strlen("method long;\n  y = 0.5;\n"));
    const double inputs[] = {0.5, -3, 2, 1e300, -1e-310, otherMissing(), HUGE_VAL};
    BothBackEnds two;
    qovh_set_text(two.native.k.h, "OSENV.DORVEX_JIT_CACHE", "0"); /* made here, not read from an earlier run's entry */
    for (int k = 0; k < 2; ++k) ASSERT_EQ(two.compile(k, text.c_str()), QOV_OK) << two.both[k]->lastError();
    auto* c = reinterpret_cast<dvx::Compiler*>(two.native.c);
    auto* m = reinterpret_cast<dvx::Method*>(two.native.method("long"));
    ASSERT_NE(m, nullptr);
    dvx::NativeCell& cell = *c->units[size_t(m->blocks[DVX_BLOCK_MAIN])].native;
    dvx::nativeWait(c);
    const dvx::NativeFn quick = cell.fn.load();
    dvx::nativeFinish(c);
    const dvx::NativeFn optimised = cell.fn.load();
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(optimised, nullptr);
    EXPECT_NE(quick, optimised) << "the quick build came first and the optimised code took its place";
    std::vector<std::string> names = {"y", "z"};
    for (int i = 0; i < 20; ++i) names.push_back("x" + std::to_string(i));
    for (const dvx::NativeFn build : {quick, optimised}) {
        cell.fn.store(build);
        for (double x : inputs) {
            dvxp::MarketState row{};
            row.shift = x;
            QovStatus st[2];
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(two.both[k]->api->setPdvRow(two.both[k]->e0, two.v[k].mkt, &row), QOV_OK);
                st[k] = two.both[k]->run("long");
            }
            const char* which = build == quick ? "quick" : "optimised";
            EXPECT_EQ(st[0], st[1]) << which << " " << x;
            EXPECT_EQ(lastLine(two.native.api->slotJournal(two.native.e0)),
                      lastLine(two.interp.api->slotJournal(two.interp.e0)))
                << which << " " << x;
            for (const std::string& name : names)
                EXPECT_EQ(bits(two.native.num(name.c_str())), bits(two.interp.num(name.c_str())))
                    << which << " " << x << " " << name;
        }
    }
    cell.fn.store(optimised);
}
