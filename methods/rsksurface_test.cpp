/*
** Tests of the surface functions on the real method compiler over an
** environment of one- and two-dimensional surfaces, registered, compiled
** and linked through the loader's slots: values, descriptions and
** coordinates on four slots at once, grids by the grid rule, coordinates
** of each form, the not-found messages and the compile-time refusals.
*/
#include <cmath>

#include "cmpexecfixture_test.h"
#include "rskprogram_test.h"

namespace rskt {
namespace {

// Stands in for a missing result in the case table. A NaN could not do this job, because the test
// c.v == kMiss would then be false for every case.
constexpr double kMiss = -777;  /* the expected value "missing" */

// Coordinates pair with names by position, so one value yields EXPIRY alone and two yield EXPIRY
// then STRIKE. The name table has two entries, so at most two coordinates may be passed.
qovt::VarDesc point(const std::string& name, std::vector<double> coords) {
    qovt::VarDesc v;
    v.name = name;
    v.type = 2;
    v.role = 501;
    const char* names[] = {"EXPIRY", "STRIKE"};
    for (size_t i = 0; i < coords.size(); ++i) v.coords.push_back({names[i], coords[i]});
    return v;
}

qovt::ArrayDesc surface(const std::string& name, std::vector<std::string> elements, std::vector<std::string> dims,
                        int32_t method, int32_t extrapolation) {
    qovt::ArrayDesc a;
    a.name = name;
    a.role = 501;
    a.elementNames = std::move(elements);
    // The count comes from the member because the parameter has already been moved from. These
    // values are placeholders of zero; a test writes the numbers it needs through setValue on the
    // element variables.
    a.values.assign(a.elementNames.size(), 0.0);
    a.dims = std::move(dims);
    a.method = method;
    a.extrapolation = extrapolation;
    return a;
}

// Fixture whose steps depend on order: SetUp stores the environment, build compiles and links one
// program over it, and only then can setValue, text and element find symbols through x.
class Surface : public Executor {
protected:
    // Read by build, so a test that wants another count must change it before calling build.
    int32_t slots = 4;

    /* The environment: a 2 x 2 surface, curves of 4 points (linear, constant, spline), a repeated grid. */
    void SetUp() override {
        Executor::SetUp();
        StoreNode root = fullStore(131);
        // The coordinates define the grids used below. C2 and C2B share coordinate 2, which gives
        // REP its repeated point; the R and S points form three expiries by two strikes.
        setItem(root, L"RFVARS",
                qovt::writeVars({point("V11", {1, 10}), point("V21", {2, 10}), point("V12", {1, 20}),
                                 point("V22", {2, 20}), point("C1", {1}), point("C2", {2}), point("C2B", {2}),
                                 point("C3", {3}), point("C4", {4}), point("R1", {1, 5}), point("R2", {2, 5}),
                                 point("R3", {3, 5}), point("S1", {1, 6}), point("S2", {2, 6}),
                                 point("S3", {3, 6})}));
        // Elements are listed with the first dimension varying fastest, as in V11, V21, V12, V22.
        // The last argument separates the twins: with 1 a point outside the grid is expected to be
        // missing, with 2 the edge value is held.
        setItem(root, L"ARRAY",
                qovt::writeArrays({surface("VOL", {"V11", "V21", "V12", "V22"}, {"EXPIRY", "STRIKE"}, 1, 1),
                                   surface("VOLC", {"V11", "V21", "V12", "V22"}, {"EXPIRY", "STRIKE"}, 1, 2),
                                   surface("CRV", {"C1", "C2", "C3", "C4"}, {"TERM"}, 1, 1),
                                   surface("CRVC", {"C1", "C2", "C3", "C4"}, {"TERM"}, 5, 2),
                                   surface("CRVS", {"C1", "C2", "C3", "C4"}, {"TERM"}, 4, 1),
                                   surface("REP", {"C1", "C2", "C2B", "C3"}, {"TERM"}, 1, 1),
                                   surface("ROWS", {"R1", "R2", "R3", "S1", "S2", "S3"}, {"EXPIRY", "STRIKE"}, 1, 1)}));
        ASSERT_EQ(importImage(root), 0);
    }
    /* Registration, the program text, parse, placement, code and links on every slot. */
    QovStatus build(const std::string& text) {
        DvxCreateParams cp{};
        cp.slotCount = slots;
        x = rt<CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &cp);
        if (x == nullptr) return QOV_S_FAILED;
        CmpInstallOptions o{12, 8};
        // Registration comes before any text is pushed, since the program refers to the surfaces
        // and their functions by name. Here and below the first status that is not zero ends the
        // build and goes back to the caller.
        if (QovStatus st = slot<RegisterFn>(RSKU_REGISTERMETADATAQOVCMP)(inst, x, 0, 0, 0, 1, 4, &o); st != 0) return st;
        if (QovStatus st = api->pushText(x->compiler, text.data(), static_cast<int64_t>(text.size())); st != 0) return st;
        if (QovStatus st = api->parse(x->compiler); st != 0) return st;
        if (QovStatus st = api->allocate(x->compiler); st != 0) return st;
        if (QovStatus st = api->generate(x->compiler, nullptr, 0, 0); st != 0) return st;
        // Link records belong to a symbol's storage on one slot, so each slot needs its own call.
        // The final 0 leaves the transition matrices out of the linking.
        for (int32_t i = 0; i < slots; ++i)
            if (QovStatus st = slot<LinkPrcFn>(RSKU_LINKSYMBOLSPRC)(inst, x, exec(i), 0, 0); st != 0) return st;
        return api->runInit(x->compiler, nullptr);
    }
    // Writes the variable on slot s only; other slots keep their own number. The assertion returns
    // from this helper alone, so the calling test carries on after a failure.
    void setValue(const char* name, int32_t s, double v) {
        DvxSymbol* sym = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        ASSERT_NE(sym, nullptr) << name;
        *api->numAddress(sym, exec(s)) = v;
    }
    std::string lastCompileLine() {
        std::vector<std::wstring> lines = journalLines(api->compileJournal(x->compiler));
        // Each wide character is narrowed to one char, which is enough for the plain text of a
        // failure message.
        return lines.empty() ? std::string() : std::string(lines.back().begin(), lines.back().end());
    }
    std::string text(const char* name, int32_t s) {
        DvxSymbol* sym = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        DvxText* t = sym != nullptr ? api->charValue(sym, exec(s)) : nullptr;
        // A marker distinct from the empty string, so that a symbol without a value cannot pass
        // for a blank one.
        if (t == nullptr) return "<none>";
        std::string v(t->text, static_cast<size_t>(t->length));
        // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole string is erased and the result is empty.
        return v.erase(v.find_last_not_of(' ') + 1);
    }
    // The index counts from zero. A lacking symbol or element gives -1, which no expectation in
    // these tests uses.
    double element(const char* name, int64_t i, int32_t s) {
        DvxSymbol* sym = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        double* p = sym != nullptr ? api->arrayElement(sym, exec(s), i) : nullptr;
        return p != nullptr ? *p : -1;
    }
};

TEST_F(Surface, ValuesAndShapesOnFourSlotsAtOnce) {
    struct Case {
        const char* name;
        const char* body;
        double v;
        const wchar_t* line;  /* the run's one journal line, or null for none */
    };
    // At the centre the four values average to (1 + 2 + 3 + 4) / 4 = 2.5, and on the edge 1 + 0.25
    // * (2 - 1) = 1.25. For beyondone the expiry is held at 2 and the strike lies halfway, so (2 +
    // 4) / 2 = 3. The knot case expects exactly 30: plain interpolation would be off by 1e-8, far
    // more than the tolerance of 1e-12. The spline gives 25 because its points lie on a straight
    // line. Where two answers share one number, the first is the tens digit: 3 expiries and 2
    // strikes make 32.
    const Case cases[] = {
        {"centre", "v = surface_value(vol, 1.5, 15);", 2.5, nullptr},
        {"corner", "v = surface_value('VOL', 2, 20);", 4, nullptr},
        {"edge", "v = surface_value('vol  ', 1.25, 10);", 1.25, nullptr},
        {"outside", "v = surface_value(vol, 3, 25);", kMiss, nullptr},
        {"beyondboth", "v = surface_value(volc, 3, 25);", 4, nullptr},
        {"beyondone", "v = surface_value(volc, 3, 15);", 3, nullptr},
        {"belowone", "v = surface_value(volc, 1.5, 0);", 1.5, nullptr},
        {"twoargs", "v = surface_value(vol, 1.5);", kMiss, nullptr},
        {"nox", "v = surface_value(vol, ., 15);", kMiss, nullptr},
        {"lin", "v = surface_value(crv, 2.5);", 25, nullptr},
        {"knot", "v = surface_value(crv, 3.000000001);", 30, nullptr},
        {"above", "v = surface_value(crv, 4.5);", kMiss, nullptr},
        {"step", "v = surface_value(crvc, 2.5);", 20, nullptr},
        {"aboveconst", "v = surface_value(crvc, 4.5);", 40, nullptr},
        {"spline", "v = surface_value(crvs, 2.5);", 25, nullptr},
        {"byvar", "length sn $ 20; sn = 'CRV'; v = surface_value(sn, 1.5);", 15, nullptr},
        {"unknown", "v = surface_value('NOSUCH', 1);", kMiss,
         L"The risk factor surface specified in the SURFACE_VALUE function could not be found."},
        {"dims", "v = surface_num_dimensions(vol) * 10 + surface_num_dimensions('crv');", 21, nullptr},
        {"len1", "v = surface_dimension_length(rep, 1);", 3, nullptr},
        {"len2", "v = surface_dimension_length(crv, 2);", kMiss, nullptr},
        {"rows", "v = surface_dimension_length(rows, 1) * 10 + surface_dimension_length(rows, 2);", 32, nullptr},
        {"lower", "v = surface_dimension_lower_bound(rows, 2) * 10 + surface_dimension_lower_bound(rows, 1);", 51,
         nullptr},
        {"upper", "v = surface_dimension_upper_bound(rows, 2) * 10 + surface_dimension_upper_bound(rows, 1.9);", 63,
         nullptr},
        {"upperout", "v = surface_dimension_upper_bound(rows, 3);", kMiss, nullptr},
    };
    // The arrays hold six elements because ROWS has 3 x 2 points.
    std::string program = "v = 0; length dn $ 12 dn0 $ 12 dn3 $ 12; array a1[6]; array a2[6];";
    for (const Case& c : cases) program += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    // Dimension numbers lose their fraction: 1.9 selects dimension 1, while 0.5 becomes 0 and,
    // like 3, lies outside the two dimensions and gives a blank name.
    program += "method names; dn = surface_dimension_name(vol, 1.9); dn0 = surface_dimension_name(vol, 0.5);"
               " dn3 = surface_dimension_name('VOL', 3); call surface_coordinates(rows, a1, a2); endmethod;";
    ASSERT_EQ(build(program), QOV_OK);
    const char* vols[] = {"V11", "V21", "V12", "V22", "C1", "C2", "C3", "C4"};
    const double values[] = {1, 2, 3, 4, 10, 20, 30, 40};
    std::vector<std::thread> threads;
    for (int32_t s = 0; s < slots; ++s) {
        // The slot's inputs are in place before its thread is started, because the cases read them
        // at once.
        for (int32_t i = 0; i < 8; ++i) setValue(vols[i], s, values[i]);
        // Differs from C2 at the same coordinate. The REP case asks only for a length, so 99
        // enters no expected result.
        setValue("C2B", s, 99);
        // The slot number is captured by value since the loop goes on changing s while the thread
        // runs; the references stay valid because the threads are joined inside this test.
        threads.emplace_back([&, s] {
            for (const Case& c : cases) {
                std::vector<std::wstring> mine = runLines(c.name, s);
                double v = num("v", s);
                if (c.v == kMiss) {
                    // Only a NaN differs from itself, so this holds exactly for a missing value.
                    EXPECT_TRUE(v != v) << c.name << " on slot " << s << ": " << v;
                } else {
                    EXPECT_NEAR(v, c.v, 1e-12) << c.name << " on slot " << s;
                }
                size_t want = c.line == nullptr ? 0 : 2;  /* a failed name look-up writes message 353 first */
                EXPECT_EQ(mine.size(), want) << c.name << " on slot " << s;
                if (c.line != nullptr) {
                    EXPECT_EQ(count(mine, L"The surface object cannot be found for NOSUCH."), 1u) << c.name;
                    EXPECT_EQ(count(mine, c.line), 1u) << c.name;
                }
            }
            // Inside the lambda a failed assertion ends this slot's thread function only, not the
            // test.
            ASSERT_EQ(runNamed("names", s), QOV_OK);
        });
    }
    // The results below are read from the main thread, so every run must have finished first.
    for (std::thread& t : threads) t.join();
    for (int32_t s = 0; s < slots; ++s) {
        EXPECT_EQ(text("dn", s), "EXPIRY");
        EXPECT_EQ(text("dn0", s), "");
        EXPECT_EQ(text("dn3", s), "");
        // Same order as the elements of ROWS: the expiry runs through 1, 2, 3 for strike 5, then
        // again for strike 6.
        const double first[] = {1, 2, 3, 1, 2, 3}, second[] = {5, 5, 5, 6, 6, 6};
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(element("a1", i, s), first[i]) << i << " on slot " << s;
            EXPECT_EQ(element("a2", i, s), second[i]) << i << " on slot " << s;
        }
    }
}

TEST_F(Surface, CoordinatesOfTheElements) {
    slots = 2;
    // f2 starts at 7 so that a missing value afterwards proves the call overwrote it. The array m
    // is declared nowhere, which leaves its creation to the call itself.
    ASSERT_EQ(build("array a1[6]; array a2[6]; array f1[4]; array f2[3] (7 7 7); array short[2];"
                    "method both; call surface_coordinates(rows, a1, a2); endmethod;"
                    "method onlyfirst; call surface_coordinates(rows, a1, .); endmethod;"
                    "method flat; call surface_coordinates(crv, f1, f2); endmethod;"
                    "method cut; call surface_coordinates(crv, short, .); endmethod;"
                    "method made; call surface_coordinates(crv, m, .); endmethod;"),
              QOV_OK) << lastCompileLine();
    ASSERT_EQ(runNamed("both", 1), QOV_OK);
    const double first[] = {1, 2, 3, 1, 2, 3}, second[] = {5, 5, 5, 6, 6, 6};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(element("a1", i, 1), first[i]) << i;
        EXPECT_EQ(element("a2", i, 1), second[i]) << i;
    }
    // Runs on slot 0 because the previous method filled a2 on slot 1. On slot 0 nothing has
    // written a2, so it must still be missing after a call that passes a dot in its place.
    ASSERT_EQ(runNamed("onlyfirst", 0), QOV_OK);
    EXPECT_EQ(element("a1", 5, 0), 3);
    EXPECT_TRUE(std::isnan(element("a2", 0, 0)));
    ASSERT_EQ(runNamed("flat", 0), QOV_OK);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(element("f1", i, 0), i + 1);
    for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(element("f2", i, 0))) << "a one-dimensional surface";
    // Three runs, yet the message is expected only twice, so its repetition is limited. The array
    // still receives what fits: coordinates 1 and 2 of the four.
    ASSERT_EQ(runNamed("cut", 0), QOV_OK);
    ASSERT_EQ(runNamed("cut", 0), QOV_OK);
    ASSERT_EQ(runNamed("cut", 0), QOV_OK);
    EXPECT_EQ(element("short", 1, 0), 2);
    EXPECT_EQ(count(slotLines(0), L"The array passed as the resultant argument to the SURFACE_COORDINATES call has "
                                  L"length 2, while the resultant vector requires length 4."),
              2u);
    ASSERT_EQ(runNamed("made", 0), QOV_OK);
    EXPECT_EQ(element("m", 0, 0), 1);
}

TEST_F(Surface, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    // Several texts stop in mid-sentence, so they are matched as part of a journal line and not as
    // the whole of it.
    const Case cases[] = {
        {"v = surface_value(vol);", L"At least two arguments to SURFACE_VALUE is required."},
        {"v = surface_value(vol, 1, 2, 3);", L"No more than three arguments to SURFACE_VALUE are allowed."},
        {"v = surface_value(1, 1);", L"The first argument in the SURFACE_VALUE function must be the name of a risk"},
        {"v = surface_value(vol, 'a');", L"The second argument in the SURFACE_VALUE function must be numeric."},
        {"v = surface_value(vol, 1, 'a');", L"The third argument in the SURFACE_VALUE function must be numeric."},
        {"v = surface_num_dimensions(vol, 1);", L"Only one argument to SURFACE_NUM_DIMENSIONS is expected."},
        {"n = 2; v = surface_num_dimensions(n);", L"The argument in the SURFACE_NUM_DIMENSIONS function must be"},
        {"c = surface_dimension_name(vol);", L"Only two arguments to SURFACE_DIMENSION_NAME is expected."},
        {"c = surface_dimension_name(vol, 'x');", L"The second argument in the SURFACE_DIMENSION_NAME function"},
        {"v = surface_dimension_length(3, 1);", L"The first argument in the SURFACE_DIMENSION_LENGTH function"},
        {"v = surface_dimension_lower_bound(vol);", L"Only two arguments to SURFACE_DIMENSION_LOWER_BOUND is expected."},
        {"v = surface_dimension_upper_bound(vol, 'x');", L"The second argument in the SURFACE_DIMENSION_UPPER_BOUND"},
        {"call surface_coordinates(vol, a);", L"The routine SURFACE_COORDINATES expects three arguments."},
        {"call surface_coordinates(4, a, b);", L"The first argument in the SURFACE_COORDINATES routine must be"},
        {"length t $ 4; call surface_coordinates(vol, t, .);",
         L"The array return argument t cannot be created for the SURFACE_COORDINATES routine."},
    };
    for (const Case& c : cases) {
        // The framework has already run SetUp once, so that environment is taken down first.
        // Rebuilding for each case keeps one refused program from affecting the next; the last
        // environment is left to the framework's own TearDown.
        TearDown();
        SetUp();
        DvxCreateParams cp{};
        cp.slotCount = 1;
        // The steps of build are repeated by hand because the journal has to be measured between
        // registration and compilation.
        x = rt<CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &cp);
        ASSERT_NE(x, nullptr);
        CmpInstallOptions o{12, 8};
        ASSERT_EQ(slot<RegisterFn>(RSKU_REGISTERMETADATAQOVCMP)(inst, x, 0, 0, 0, 1, 4, &o), QOV_OK);
        // Marks where the journal stands after registration, so that only lines written by the
        // compilation are searched.
        size_t first = journalLines(api->compileJournal(x->compiler)).size();
        std::string text = std::string("method m; ") + c.body + " endmethod;";
        EXPECT_NE(compile(text), QOV_OK) << c.body;
        std::vector<std::wstring> all = journalLines(api->compileJournal(x->compiler));
        std::vector<std::wstring> lines(all.begin() + static_cast<long>(first), all.end());
        // Exactly one match is required: a refusal reported twice fails just as a silent one does.
        EXPECT_EQ(count(lines, c.line), 1u) << c.body;
    }
}

}  // namespace
}  // namespace rskt
