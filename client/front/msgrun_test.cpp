/*
** Runs of the bond portfolio example that a user gets wrong, through
** quvirel: each run is refused with an ERROR line that says in words what
** happened (never the bare "Host message" of a number without text), the
** step ends with a non-zero code and the program's exit status is not 0.
** The four observation notes of the imports reach the log in order.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;

/* The lines of text that contain needle. */
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find(needle) != std::string::npos) out.push_back(line);
        at = end + 1;
    }
    return out;
}

struct Refusal {
    const char* name;
    const char* from;    /* text of the example's program to replace */
    const char* to;      /* its replacement */
    const char* message; /* "[975-N]" the run must print as an ERROR */
    const char* words;   /* part of the sentence the line must carry */
    const char* names;   /* what the line must name, as the user gave it */
};

TEST(MessageRuns, EachMistakeIsRefusedWithAnErrorThatSaysWhatHappened) {
    const std::vector<Refusal> cases = {
        {"a numeric column read as text", "CURRENCY $ 3);", "CURRENCY $ 3, COUPON_RATE $ 8);", "[975-997]",
         "the environment defines its variable as numeric", "COUPON_RATE"},
        {"a positions table without rows", "IMPORT TABLE mkt.positions FROM 'data/positions.csv'",
         "IMPORT TABLE mkt.positions FROM 'data/nopositions.csv'", "[975-17]", "there is nothing to price",
         "POSITIONS"},
        {"a query of a cube never priced", "TAVREL TASK=QUERY CUBE='cube/bonds';",
         "TAVREL TASK=QUERY CUBE='cube/none';", "[975-", "The cube descriptor does not exist", "cube/none"},
    };
    const fs::path base = fs::temp_directory_path() / ("msgrun-" + std::to_string(getpid()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Refusal& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path work = base / std::to_string(i);
        fs::create_directories(base);
        fs::remove_all(work);
        fs::copy(bondrun::Example{}.dir, work, fs::copy_options::recursive);
        std::ofstream(work / "data" / "nopositions.csv", std::ios::binary | std::ios::trunc)
            << "INSTID,INSTTYPE,CURRENCY,NOTIONAL,COUPON_RATE,MATURITY,FREQUENCY\n";
        std::string program = bondrun::slurp(work / "bond-portfolio.qv");
        const size_t at = program.find(c.from);
        ASSERT_NE(at, std::string::npos) << "the example's program no longer holds " << c.from;
        program.replace(at, std::string(c.from).size(), c.to);
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;

        const int status = bondrun::runCopy(work, "");
        const std::string log = bondrun::slurp(work / "run.log");
        EXPECT_NE(status, 0) << log;
        EXPECT_TRUE(linesWith(log, "Host message").empty()) << "a message without text:\n" << log;
        EXPECT_TRUE(linesWith(log, "Host status").empty()) << "a status without text:\n" << log;
        /* the refusal: an ERROR line with the number, the sentence and what the user named */
        bool found = false;
        for (const std::string& l : linesWith(log, c.message))
            if (l.rfind("ERROR: ", 0) == 0 && l.find(c.words) != std::string::npos &&
                l.find(c.names) != std::string::npos)
                found = true;
        EXPECT_TRUE(found) << "no ERROR " << c.message << " saying \"" << c.words << "\" about " << c.names << ":\n"
                           << log;
        /* every ERROR line comes with a step that ends with a non-zero code */
        EXPECT_FALSE(linesWith(log, "ERROR: ").empty()) << log;
        EXPECT_TRUE(linesWith(log, "return code 0\n").empty());
        bool nonZeroStep = false;
        for (const std::string& l : linesWith(log, "return code "))
            if (l.find("return code 0") == std::string::npos) nonZeroStep = true;
        EXPECT_TRUE(nonZeroStep) << "the refused step ended with code 0:\n" << log;
    }
    fs::remove_all(base);
}

TEST(MessageRuns, TheTablesObservationNotesReachTheLogInTheOrderTheStepsWriteThem) {
    const fs::path work = fs::temp_directory_path() / ("msgrun-notes-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(bondrun::Example{}.dir, work, fs::copy_options::recursive);
    ASSERT_EQ(bondrun::runCopy(work, ""), 0) << bondrun::slurp(work / "run.out");
    const std::string log = bondrun::slurp(work / "run.log");
    /* each note in the log, after the one before it and before its own step's end */
    const std::vector<std::string> notes = {
        "NOTE: The table MKT.VALUES has 36 observations",
        "NOTE: The table MKT.PRICES has 11268 observations",
        "NOTE: The table MKT.STAT95 has 3 observations",
        "NOTE: The table MKT.STAT99 has 3 observations",
    };
    size_t last = 0;
    for (const std::string& note : notes) {
        const size_t at = log.find(note, last);
        ASSERT_NE(at, std::string::npos) << note << " is not in the log after the notes before it:\n" << log;
        EXPECT_EQ(linesWith(log, note).size(), 1u) << log;
        EXPECT_NE(log.find("Step ended: TAVREL", at), std::string::npos) << note << " comes after its step's end:\n"
                                                                         << log;
        last = at + note.size();
    }
    fs::remove_all(work);
}

TEST(MessageRuns, OneGridVariableWithoutTheOtherSaysWhyTheRunStaysInThisProcess) {
    struct Case {
        const char* env;     /* the one grid variable set */
        const char* missing; /* the one the warning names */
    };
    const Case cases[] = {{"GRIDHOST=nosuchhost", "GRIDINSTALLLOC"}, {"GRIDINSTALLLOC=/nosuchdir", "GRIDHOST"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        const fs::path work = fs::temp_directory_path() / ("msgrun-grid-" + std::to_string(getpid()));
        ASSERT_EQ(bondrun::runExample(work, std::string("env -u GRIDHOST -u GRIDINSTALLLOC ") + c.env, "", "", true), 0)
            << bondrun::slurp(work / "run.out");
        const std::string log = bondrun::slurp(work / "run.log");
        const std::vector<std::string> lines = linesWith(log, "[975-5081]");
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_EQ(lines[0].rfind("WARNING: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.missing), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("runs in this process"), std::string::npos) << lines[0];
        fs::remove_all(work);
    }
}

}  // namespace
