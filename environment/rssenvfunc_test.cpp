/*
** The routines of a method file: what the import keeps of the file's
** text for the method compiler, and what a session that opens the
** environment loads from the kept file into its function libraries.
*/
#include "rssenvfunc.h"

#include <gtest/gtest.h>

#include <fstream>

#include "risktest.h"

// EXPECT_EQ compares the vectors element by element and needs this; it stands outside the unnamed
// namespace, beside EnvRoutine's own scope, so that lookup by argument type finds it.
static bool operator==(const EnvRoutine& a, const EnvRoutine& b) { return a.name == b.name && a.lines == b.lines; }
// GoogleTest calls this to show a routine in a failure message; brackets around each line make
// stray blanks visible.
static void PrintTo(const EnvRoutine& r, std::ostream* os) {
    *os << r.name << ":";
    for (const std::string& l : r.lines) *os << " [" << l << "]";
}

namespace {

struct RoutineCase {
    // Printed when the case fails, to tell which row of the table it was.
    const char* what;
    const char* text;
    std::vector<EnvRoutine> expected;
};

TEST(EnvRoutines, TheFileRoutinesOutsideItsMethods) {
    const RoutineCase cases[] = {
        {"a function; trailing blanks, CR and empty lines dropped",
         "function wangf(x, p);  \r\n\n  return (x * p);\nendfunc;\n",
         {{"wangf", {"function wangf(x, p);", "  return (x * p);", "endfunc;"}}}},
        {"a subroutine, words in any case",
         "SubRoutine swap(a, b);\n  outargs a, b;\nENDSUB;",
         {{"swap", {"SubRoutine swap(a, b);", "  outargs a, b;", "ENDSUB;"}}}},
        {"a routine inside a method is the method's",
         "METHOD M KIND=PRICE;\n function inner(x);\n return(x);\n endfunc;\nENDMETHOD;\n"
         "function outer(x);\nreturn(x);\nendfunc;\n",
         {{"outer", {"function outer(x);", "return(x);", "endfunc;"}}}},
        {"two routines keep file order",
         "function b();\nendfunc;\nfunction a();\nendfunc;\n",
         {{"b", {"function b();", "endfunc;"}}, {"a", {"function a();", "endfunc;"}}}},
        {"a routine without its end is left out", "function open(x);\n  return (x);\n", {}},
        {"FUNCTION without a name is no routine", "function ;\nendfunc;\n", {}},
        {"a method file without routines", "METHOD M KIND=PRICE;\nENDMETHOD;\n", {}},
    };
    // The comparison covers order as well as content, so swapped routines or lines fail too.
    for (const RoutineCase& c : cases) EXPECT_EQ(rssenvRoutines(c.text), c.expected) << c.what;
}

/* The kept file's routines reach the session's library of the environment; no file loads nothing. */
class EnvRoutinesLoad : public RiskSessionTest {};

TEST_F(EnvRoutinesLoad, IntoTheSessionLibraryOfTheEnvironment) {
    const std::string d = dir("routines");
    // The directory holds no routine file yet: the load succeeds, and the next check shows that it
    // made no library.
    EXPECT_EQ(rssenvLoadRoutines(rs, d.c_str(), "LIB.ENV", 7), 0);
    EXPECT_EQ(cmpglib(rs, nullptr), nullptr);
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the load reads it.
    std::ofstream(d + "/" + RSSENV_ROUTINE_FILE)
        << "function f(x);\n  return (x);\nendfunc;\nfunction g();\nendfunc;\n";
    ASSERT_EQ(rssenvLoadRoutines(rs, d.c_str(), "LIB.ENV", 7), 0);
    const RiskFuncLib* lib = cmpglib(rs, nullptr);
    // The fatal form stops the test here, since the checks below dereference the pointer.
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(std::string(lib->name, static_cast<size_t>(lib->nameLen)), "LIB.ENV");
    ASSERT_NE(lib->functions, nullptr);
    // The list starts with f and goes on to g, the order of the file.
    EXPECT_EQ(std::string(lib->functions->name.text, lib->functions->name.length), "f");
    // The count includes the FUNCTION and ENDFUNC lines: header, return and end make three.
    EXPECT_EQ(lib->functions->lineCount, 3);
    EXPECT_STREQ(lib->functions->source, "function f(x);");
    ASSERT_NE(lib->functions->next, nullptr);
    EXPECT_EQ(std::string(lib->functions->next->name.text, lib->functions->next->name.length), "g");
    // A null directory is a bad argument and gives 1, unlike a directory without the file, which
    // gives 0.
    EXPECT_EQ(rssenvLoadRoutines(rs, nullptr, "LIB.ENV", 7), 1);
}

}  // namespace
