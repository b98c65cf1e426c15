/*
** Tests of the procedure grammar: the parse-control block tavrelg builds,
** the consistency of its tables, the statement nodes, flags and slots a
** table of statements parses into (dumps compared with the expected text),
** and mutated procedure texts, which the parser must repair or refuse
** within bounds and without a crash.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qov/parser.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "qovg_tavrel.h"
#include "supstate.h"
#include "tavrelg.h"
#include "testkit.h"
#include "testlib/tavrelparse.h"

namespace {

// The stream keeps its default precision of six significant digits, so the expected texts hold
// rounded values: 1925200800 prints as 1.9252e+09, 3000000 as 3e+06 and 12345 unchanged. Two large
// values that differ past the sixth digit give the same dump.
std::string number(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

/* One slot as text: =number, L(libname), 'text', N[..], T[..], V[..], #count, @table, ^name. */
std::string slotText(const QovpSlot& s) {
    // The kind decides which part of the slot is valid: the number, library name and table
    // reference are read from the union v, the other kinds through ptr. Reading the wrong member
    // for a kind would interpret unrelated bytes.
    switch (s.kind) {
        case QOVP_SLOT_NUMBER: return number(s.v.number);
        case QOVP_SLOT_LIBNAME: {
            // The library name is a field of eight bytes padded with blanks and is read without
            // relying on a terminator, hence the explicit length. Trailing blanks are cut, so
            // "PLIB    " becomes L(PLIB); an all-blank field gives npos, npos + 1 wraps to 0, and
            // the result is L().
            std::string l(s.v.libname, 8);
            return "L(" + l.substr(0, l.find_last_not_of(' ') + 1) + ")";
        }
        // Names and texts are both read as one zero-terminated string and print alike, so a dump
        // does not tell which kind the slot has. An unquoted CODEGENFILENAME=a.b and a quoted path
        // both appear between single quotes.
        case QOVP_SLOT_NAME:
        case QOVP_SLOT_TEXT: return "'" + std::string(static_cast<const char*>(s.ptr)) + "'";
        // The doubles lie behind ptr and their number is in v.count. A count of zero is a legal
        // value and prints as N[], which is what the INPUT row with a bare HORIZONS expects, and
        // it differs from a slot that was not set at all.
        case QOVP_SLOT_NUMLIST: {
            std::string out = "N[";
            const auto* d = static_cast<const double*>(s.ptr);
            for (int32_t i = 0; i < s.v.count; ++i) out += (i ? "," : "") + number(d[i]);
            return out + "]";
        }
        // The strings are packed one behind the other, each with its own terminating zero, and
        // v.count tells when to stop because no end mark is looked for.
        case QOVP_SLOT_TEXTLIST: {
            std::string out = "T[";
            const char* p = static_cast<const char*>(s.ptr);
            for (int32_t i = 0; i < s.v.count; ++i) {
                out += (i ? "," : "") + std::string(p);
                // Step over the text and its terminating zero to the next string: from the start
                // of "a\0b\0" the pointer moves by 2 and stands on b. An empty string still moves
                // it by one byte.
                p += std::strlen(p) + 1;
            }
            return out + "]";
        }
        // A variable list has no count in the slot; its names are fetched by position from a name
        // block. A range is stored as separate entries, so b-d comes back as b, - and d and prints
        // as V[b,-,d].
        case QOVP_SLOT_VARLIST: {
            std::string out = "V[";
            const char* name = nullptr;
            int32_t len = 0;
            // Positions are asked for from 0 upwards until qovp_list_name returns something other
            // than 0, which ends the list. The name is built from pointer and length, so it need
            // not be zero-terminated.
            for (int64_t i = 0; qovp_list_name(static_cast<const QovpNameBlock*>(s.ptr), i, &name, &len) == 0; ++i)
                out += (i ? "," : "") + std::string(name, static_cast<size_t>(len));
            return out + "]";
        }
        // The number of a count slot is an int32_t behind ptr, unlike the list kinds, whose count
        // is in the union. The # keeps it apart from a plain number in the dump: #3 against 3.
        case QOVP_SLOT_COUNT: return "#" + std::to_string(*static_cast<const int32_t*>(s.ptr));
        case QOVP_SLOT_TABLE: {
            const auto* r = static_cast<const QovpTableRef*>(s.v.ref);
            // Direction 2 prints as out, and any other value prints as in.
            std::string out = std::string(r->direction == 2 ? "out:" : "in:");
            // A path takes precedence over the two-part name, and libref and member are then left
            // out of the text. Without a path an empty libref drops the dot as well, so
            // DATA=states gives in:STATES while DATA=mylib.states gives in:MYLIB.STATES.
            out += r->path != nullptr ? "'" + std::string(r->path) + "'"
                                      : (r->libref[0] ? std::string(r->libref) + "." : "") + r->member;
            // The options text is held without its outer parentheses, which are put back here:
            // where=(x>1) becomes (where=(x>1)). The inner pair belongs to the text itself.
            if (r->options != nullptr) out += "(" + std::string(r->options) + ")";
            return out;
        }
        case QOVP_SLOT_LEVNAME: {
            int16_t n = 0;
            // The name starts with a length of two bytes, followed by that many characters without
            // a terminator. The length is copied out with memcpy because ptr carries no promise of
            // being aligned for an int16_t.
            std::memcpy(&n, s.ptr, 2);
            // The level behind the slash shows how many parts the name was written with, not the
            // position of this part: prog gives ^prog/1, while lib.prog gives ^lib/2 and ^prog/2
            // in two neighbouring slots.
            return "^" + std::string(static_cast<const char*>(s.ptr) + 2, static_cast<size_t>(n)) + "/" +
                   std::to_string(s.level);
        }
        // A kind without a case above prints as a question mark, so a new slot kind shows up as a
        // difference in the compared text and does not stop the run.
        default: return "?";
    }
}

/* "KEYWORD f1,2 s3=..." of a node: its flags, then every slot that holds a value. */
std::string dump(const QovpStmtNode* n) {
    // A missing node becomes a text too, so a parse that yields fewer statements than expected
    // fails with a readable comparison where it would otherwise dereference a null pointer.
    if (n == nullptr) return "(none)";
    std::string out = n->keyword;
    std::string flags;
    // Flags are asked for by number from 0 to 319, so they come out in ascending order whatever
    // order the options were written in. A flag numbered 320 or above would not appear, and this
    // bound has to grow with the grammar.
    for (int32_t k = 0; k < 320; ++k) {
        if (qovp_node_flag(n, k)) flags += (flags.empty() ? "" : ",") + std::to_string(k);
    }
    if (!flags.empty()) out += " f" + flags;
    for (int32_t k = 0; k < n->slotCount; ++k) {
        const QovpSlot& s = n->options[k];
        // The mark, not the value, tells whether a slot was set. This keeps a stored zero visible:
        // TASK=PRICE prints s14=0, while a statement without TASK prints no s14.
        if (s.mark != 0) out += " s" + std::to_string(k) + "=" + slotText(s);
    }
    return out;
}

/* ------------------------------------------------------------- The block */

TEST(TavrelGrammar, TheBlockCarriesTheFormatTheCostsAndTheTableExtent) {
    // The static template is examined directly, so this test needs no session, anchor or host
    // pool.
    const QovParseControl* t = qovg_tavrelg_template();
    const auto* b = reinterpret_cast<const uint8_t*>(t);
    // Some header fields are checked by byte offset and not by member name, which pins the layout
    // as well as the values. The memcpy reads two bytes in the machine's own byte order without
    // any alignment or aliasing assumption.
    auto u16 = [&](size_t off) { uint16_t v; std::memcpy(&v, b + off, 2); return v; };
    EXPECT_EQ(u16(0), 1);
    EXPECT_EQ(u16(2), 617);
    // The figures at offsets 4 and 192 are the ones the header publishes as TAVRELG_TERMINALS and
    // TAVRELG_TOKEN_CLASSES. tavrelg passes those constants to xsfixsym, so they have to change
    // together with the compiled grammar.
    EXPECT_EQ(u16(4), 616);
    EXPECT_EQ(u16(128), 127);
    EXPECT_EQ(u16(130), 63);
    EXPECT_EQ(u16(192), 19);
    // tavrelg allocates and copies TAVRELG_SYMBOL_BYTES, which is also 6391, and does not read
    // this field. If the table grew and the constant did not, the private copy would be cut short.
    EXPECT_EQ(t->extent.symbolBytes, 6391u);
    /* the terminal list as written: the classes, the punctuation, the keywords out of byte order, the end */
    auto term = [&](int32_t i) {
        // Terminals are numbered from 1, but the index array starts at 0. The offset found there
        // leads to a length byte, and the text begins one byte later without a terminator:
        // terminal 20 uses symbolIndex[19] and reads a length of 1 and then "(".
        uint16_t at = t->symbolIndex[i - 1];
        return std::string(reinterpret_cast<const char*>(t->symbolTable + at + 1), t->symbolTable[at]);
    };
    EXPECT_EQ(term(1), "ENDJB");
    // Terminals 19 and 20 are checked as a pair because the boundary lies between them: 19 is the
    // last token class and 20 the first punctuation mark. In the same way 30 closes the
    // punctuation and 31 opens the keywords.
    EXPECT_EQ(term(19), "RESERVED5");
    EXPECT_EQ(term(20), "(");
    EXPECT_EQ(term(30), ">=");
    EXPECT_EQ(term(31), "ABS");
    EXPECT_EQ(term(171), "QRVNL");
    EXPECT_EQ(term(249), "TAVREL");
    EXPECT_EQ(term(616), "$$$");
    // The symbol map is expected to be the identity, still with terminals counted from 1: the
    // element at 0 holds 1 and the element at 615 holds 616.
    for (int32_t i = 1; i <= 616; ++i) EXPECT_EQ(t->symbolMap[i - 1], i);
    /* costs: 10, 50 for the value tokens, 127 for the end marker */
    EXPECT_EQ(t->deletionCosts[0], 10);
    // The cost array uses the terminal number minus one, so this loop covers token classes 2 to
    // 12. Below it, element 20 belongs to terminal 21, a punctuation mark, and element 615 to the
    // end marker $$$.
    for (int32_t i = 2; i <= 12; ++i) EXPECT_EQ(t->deletionCosts[i - 1], 50) << i;
    EXPECT_EQ(t->deletionCosts[20], 10);
    EXPECT_EQ(t->deletionCosts[615], 127);
}

// The parse table is packed: rows of different nonterminals overlap in one list, and a row's
// position may hold another row's entry. An entry belongs to row n when the production it names
// has n on its left side. The second half recomputes each nonterminal's insertion cost from its
// insertion string.
TEST(TavrelGrammar, EveryPredictionIsOwnedByItsRowAndEveryInsertionStringCostsItsCost) {
    const QovParseControl* t = qovg_tavrelg_template();
    const int32_t T = t->terminalCount;
    const int32_t NT = static_cast<int32_t>(t->extent.nonterminals);
    int32_t owned = 0;
    for (int32_t n = 0; n < NT; ++n) {
        for (int32_t la = 1; la <= T; ++la) {
            // Row n is laid over the list at a displacement, and the lookahead is added to it.
            // Lookaheads start at 1, so the row's first cell is at parseIndex[n] + 1.
            int32_t at = t->parseIndex[n] + la;
            // The displacement of a row can place some of its cells before the start or past the
            // end of the list. Those cells hold nothing and must be skipped before parseList is
            // read.
            if (at < 0 || at >= t->parseListCount) continue;
            int16_t v = t->parseList[at];
            if (v == 0) continue;
            // Entries carry a production number counted from 1, with either sign, and zero stands
            // for an empty cell. The magnitude less one is the index into lhs: both 5 and -5 lead
            // to element 4.
            int32_t p = (v > 0 ? v : -v) - 1;
            // This has to be an ASSERT, because a production number past the end would make the
            // next line read outside lhs.
            ASSERT_LT(p, static_cast<int32_t>(t->extent.productions));
            // No entry can be counted twice: its production has one left side, and within that row
            // one lookahead alone reaches the position. The total can therefore equal the number
            // of filled cells just when each of them is reachable from its own row.
            if (t->lhs[p] == n) ++owned;
        }
    }
    /* every non-empty entry of the packed list belongs to exactly one row */
    int32_t entries = 0;
    // Each comparison adds 1 for a filled cell and 0 for an empty one.
    for (int32_t i = 0; i < t->parseListCount; ++i) entries += t->parseList[i] != 0;
    EXPECT_EQ(owned, entries);
    for (int32_t n = 0; n < NT; ++n) {
        // An insertion string is stored as its length followed by that many symbol numbers, and
        // insertionIndex gives the place of the length. With a length of 0 the loop does not run
        // and the expected cost is 0.
        uint16_t at = t->insertionIndex[n];
        uint16_t k = t->insertionTable[at];
        int32_t cost = 0;
        // Symbol numbers count from 1 and the cost array from 0, hence the subtraction.
        for (uint16_t j = 1; j <= k; ++j) cost += t->insertionCosts[t->insertionTable[at + j] - 1];
        // Nonterminal costs follow the T terminal costs in the same array. The stored cost is
        // capped at 127, so the sum is capped before the comparison: a string adding up to 150 has
        // to be stored as 127, one adding up to 60 as 60.
        EXPECT_EQ(std::min(cost, 127), t->insertionCosts[T + n]) << "nonterminal " << n;
    }
}

// The first two calls run with the character table as the session sets it up and must give plain
// copies of the template. The third runs after the table was altered and must take the branch of
// tavrelg that gives the block its own translated symbol table.
TEST(TavrelGrammar, TwoCallsGiveDistinctEqualBlocks) {
    qovt::Kernel k;
    QovsSessionConfig cfg{};
    cfg.quiet = 1;
    QovsSession* session = qovs_session_create(k.h, &cfg);
    // The lines below reach through the current session, so the test stops here if there is none.
    ASSERT_NE(session, nullptr);
    // tavrelg finds its memory through this global. It has to be set before the first call, since
    // a null anchor leaves hostBlock without a pool and it then takes the exit path instead of
    // returning a block.
    v_global_gcb_anchor = qovs::current()->anchor;
    QovParseControl* a = tavrelg();
    QovParseControl* b = tavrelg();
    EXPECT_NE(a, b);
    // The comparison covers every byte, the pointers included. Equal symbolTable pointers mean
    // that neither call made a private copy of the table, and the next line shows that both blocks
    // still refer to the template's own one.
    EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0);
    EXPECT_EQ(std::memcmp(a, qovg_tavrelg_template(), sizeof *a), 0);
    /* a host that needs its own character set gets a translated copy of the symbol table */
    for (int c = 'a'; c <= 'z'; ++c) v_global_gcb_anchor->xlate[0][c] = static_cast<uint8_t>(c);
    // A single capital is mapped to something other than itself, so the effect is easy to see in a
    // keyword: one letter of ABS changes and the other two stay.
    v_global_gcb_anchor->xlate[0][static_cast<uint8_t>('A')] = 'a';
    QovParseControl* c = tavrelg();
    // A different pointer proves that the third block no longer shares the static table. This
    // matters because xsfixsym writes into the table it is given, and a shared one would change
    // the texts for the earlier blocks too.
    EXPECT_NE(c->symbolTable, a->symbolTable);
    // Element 30 belongs to terminal 31, the keyword ABS. The offset points at its length byte, so
    // the text starts one further on, and its three characters are now aBS.
    uint16_t abs = c->symbolIndex[30];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->symbolTable + abs + 1), 3), "aBS");
    EXPECT_EQ(c->symbolTable[c->symbolIndex[0] + 1], 'E');   /* token classes stay */
    /* counts that do not walk the table exactly are refused, the table left as it is */
    EXPECT_EQ(xsfixsym(19, 616, 6390, c), QOV_S_BADARG);
    EXPECT_EQ(xsfixsym(19, 615, 6391, c), QOV_S_BADARG);
    EXPECT_EQ(xsfixsym(20, 19, 6391, c), QOV_S_BADARG);
    v_global_gcb_anchor->xlate[0][static_cast<uint8_t>('A')] = 'A';
    // The anchor was taken from the session, so the global is cleared before the session is
    // destroyed. Otherwise a later user of the global in this process could follow a pointer into
    // a session that has ended.
    v_global_gcb_anchor = nullptr;
    qovs_session_destroy(session);
}

/* ------------------------------------------------------------- Golden dumps */

struct Golden {
    // One text may hold several statements. The first one continues the procedure statement, so it
    // has no keyword of its own here, while each later one starts with its keyword.
    const char* text;      /* statements after "TAVREL" */
    // The procedure statement's node comes first. The list must be complete, because checkGolden
    // also fails when the parse yields more nodes than are listed.
    std::vector<const char*> nodes;   /* dumps of the nodes, in order */
};

// Rows are independent, as each gets a new parser. All checks are EXPECTs, so one wrong row does
// not hide the results of the rows after it.
void checkGolden(const std::vector<Golden>& table) {
    for (const Golden& g : table) {
        // The row's text is attached to each failure inside this scope; without it a failure would
        // name a node number but not the statement it came from.
        SCOPED_TRACE(g.text);
        TavrelParse p;
        EXPECT_EQ(p.run(g.text), 0);
        // The return code alone is not enough: run also returns 0 for texts whose errors were
        // repaired, as the test of refused values shows. The error count is what proves that the
        // row was accepted as written.
        EXPECT_EQ(p.errors, 0);
        for (size_t i = 0; i < g.nodes.size(); ++i) EXPECT_EQ(dump(p.node(i)), g.nodes[i]) << "node " << i;
        // The node behind the last expected one must be absent, which catches a statement that was
        // split in two or produced an extra node.
        EXPECT_EQ(p.node(g.nodes.size()), nullptr);
    }
}

/* Every option of the procedure statement, OUTVARS and BY, one row each (alternative spellings mixed in). */
TEST(TavrelGrammar, ProcedureStatementOptionsLandInTheirSlotsAndFlags) {
    // Later spellings of an option overwrite earlier ones: SIMDATA=s.sim SCENARIODATA=s.sim2
    // leaves S.SIM2. Options sharing slot 1 are told apart by flags 2 to 5. Dates count days from
    // 1 January 1960, so '31DEC2020'd is 22280, and datetimes count seconds. BASECASE is stored as
    // -1, and 3 TO 7 BY 2 expands to 3, 5, 7. TRACELOGSIZE keeps number and unit apart, K, M and G
    // being 1, 2 and 3. ALIGN stores the code of its first letter, 66 for B. The OUTVARS and BY
    // nodes show the same slots as the procedure node.
    checkGolden({
        {"DATA=mylib.states;",
         {"TAVREL f2 s1=in:MYLIB.STATES"}},
        {"STATESDATA=states;",
         {"TAVREL f2 s1=in:STATES"}},
        {"HISTORICALDATA=h.hist;",
         {"TAVREL f3 s1=in:H.HIST"}},
        {"SIMDATA=s.sim SCENARIODATA=s.sim2;",
         {"TAVREL f4 s1=in:S.SIM2"}},
        {"CHANGESDATA='/data/changes.yxu7bdat';",
         {"TAVREL f5 s1=in:'/data/changes.yxu7bdat'"}},
        {"INSTDATA=pos.inst(where=(x>1)) POSDATA=pos.p2;",
         {"TAVREL s2=in:POS.P2"}},
        {"SEED=12345;",
         {"TAVREL s3=12345"}},
        {"EVALDATE='31DEC2020'd;",
         {"TAVREL s4=22280"}},
        {"NREPS=100 NDRAWS=200;",
         {"TAVREL s5=200"}},
        {"SINGULAR=1e-6;",
         {"TAVREL s6=1e-06"}},
        {"PORTLIB=plib;",
         {"TAVREL s7=L(PLIB)"}},
        {"RUNMODE=BATCH;",
         {"TAVREL s9=-1"}},
        {"RUNMODE=UI;",
         {"TAVREL s9=0"}},
        {"RUNDATE='01JAN2021'd BASEDATE='02JAN2021'd;",
         {"TAVREL s10=22282"}},
        {"OUTSTATES=work.st STATES=work.st2;",
         {"TAVREL s13=out:WORK.ST2"}},
        {"TASK=PRICE;",
         {"TAVREL s14=0"}},
        {"TASK=PRICING;",
         {"TAVREL s14=0"}},
        {"TASK=QUERY;",
         {"TAVREL s14=1"}},
        {"TASK=CLEAN;",
         {"TAVREL s14=2"}},
        {"TASK=DELETE;",
         {"TAVREL s14=2"}},
        {"TASK=CLEANUP;",
         {"TAVREL s14=2"}},
        {"TASK=RUNPROJECT;",
         {"TAVREL s14=3"}},
        {"TASK=STRESS;",
         {"TAVREL s14=4"}},
        {"TASK=SIM;",
         {"TAVREL s14=5"}},
        {"TASK=SIMULATE;",
         {"TAVREL s14=5"}},
        {"TASK=DISTRIBUTE_PORTFOLIO;",
         {"TAVREL s14=6"}},
        {"TASK=DISTRIBUTE;",
         {"TAVREL s14=6"}},
        {"TASK=SETUPSTRESS;",
         {"TAVREL s14=6"}},
        {"TASK=JOINCUBES;",
         {"TAVREL s14=7"}},
        {"TASK=MTM;",
         {"TAVREL s14=8"}},
        {"TASK=MARKTOMARKET;",
         {"TAVREL s14=8"}},
        {"TASK=REPAIR;",
         {"TAVREL s14=9"}},
        {"TASK=PORTFOLIOQUERY;",
         {"TAVREL s14=10"}},
        {"TASK=PORTQUERY;",
         {"TAVREL s14=10"}},
        {"TASK=REGISTER;",
         {"TAVREL s14=11"}},
        {"TASK=REBALANCE_CUBE;",
         {"TAVREL s14=12"}},
        {"TASK=LOAD_VALUES;",
         {"TAVREL s14=13"}},
        {"TASK=CUBEINFO;",
         {"TAVREL s14=14"}},
        {"TASK=UPDATECUBE;",
         {"TAVREL s14=15"}},
        {"PREGENRAND=YES;",
         {"TAVREL s15=1"}},
        {"OUTINSTVALS=o.iv INSTVALS=o.iv2;",
         {"TAVREL s16=out:O.IV2"}},
        {"FILESPREFIX='/grid/files' GRIDPATH='/g2' PATHSPEC='/g3';",
         {"TAVREL s17='/g3'"}},
        {"LOAD_HDFS_PARTITIONS=ONE_PARTITION_PER_NODE;",
         {"TAVREL s99=1"}},
        {"LOAD_HDFS_PARTITIONS=DISABLE_FAILOVER;",
         {"TAVREL s99=1"}},
        {"DISTRIBUTE_HDFS_PARTITIONS=OVER_JOIN;",
         {"TAVREL s99=2"}},
        {"LOAD_HDFS_PARTITIONS=PER_CUBE;",
         {"TAVREL s99=3"}},
        {"LOAD_HDFS_PARTITIONS=KEEP_TOGETHER;",
         {"TAVREL s99=4"}},
        {"PORTFOLIO=p1;",
         {"TAVREL s18=V[p1]"}},
        {"PORTFOLIOS=(p1 p2, p3);",
         {"TAVREL s18=V[p1,p2,p3]"}},
        {"EXPPROJLIB=envlib ENVPROJLIB=envlib2;",
         {"TAVREL s19=L(ENVLIB2)"}},
        {"PRCQUIETFLAG=YES;",
         {"TAVREL s20=1"}},
        {"QUIETFLAG=NO;",
         {"TAVREL s20=0"}},
        {"PRCQUIETFLAG=FIRST;",
         {"TAVREL s20=2"}},
        {"SKIPBASE=NO;",
         {"TAVREL s21=0"}},
        {"PMX_DIRECT_ACCESS=YES;",
         {"TAVREL s21=1"}},
        {"SKIPBASE=NO PMX_DIRECT_ACCESS=YES;",
         {"TAVREL s21=1"}},
        {"SUBCUBES='a';",
         {"TAVREL s25=T[a]"}},
        {"SUBCUBES=('a' 'b');",
         {"TAVREL s25=T[a,b]"}},
        {"OUTALLSCORE=o.sc ALLSCORE=o.sc2;",
         {"TAVREL s26=out:O.SC2"}},
        {"CPTYDATA=c.cpty;",
         {"TAVREL s27=in:C.CPTY"}},
        {"TRACELOG=ALL;",
         {"TAVREL s28=4"}},
        {"TRACELOG=YES;",
         {"TAVREL s28=4"}},
        {"TRACELOG=PUT;",
         {"TAVREL s28=3"}},
        {"TRACELOG=TRACE;",
         {"TAVREL s28=2"}},
        {"TRACELOG=SYSTEM;",
         {"TAVREL s28=1"}},
        {"TRACELOG=NONE;",
         {"TAVREL s28=0"}},
        {"TRACELOG=NO;",
         {"TAVREL s28=0"}},
        {"CODEGENFILENAME=gen1 GRIDQOVGTOLOG=a.b;",
         {"TAVREL s29='a.b'"}},
        {"CODEGENFILENAME='/tmp/gen.txt';",
         {"TAVREL s29='/tmp/gen.txt'"}},
        {"CUBENAME='/cubes/c1' CUBE='/cubes/c2';",
         {"TAVREL s30='/cubes/c2'"}},
        {"OUTALLPRICE=o.ap;",
         {"TAVREL s31=out:O.AP"}},
        {"ALLPRICE=o.ap HORIZON_INDEXES=BASECASE;",
         {"TAVREL s31=out:O.AP s92=N[-1]"}},
        {"OUTALLPRICE=o.ap HORIZON_INDEX=1 3 TO 7 BY 2;",
         {"TAVREL s31=out:O.AP s92=N[1,3,5,7]"}},
        {"OUTALLPRICE=o.ap HORIZON_INDEXES=(BASECASE 1, 2 TO 4);",
         {"TAVREL s31=out:O.AP s92=N[-1,1,2,3,4]"}},
        {"MITDATA=m.mit;",
         {"TAVREL s32=in:M.MIT"}},
        {"CURRENTDATA=c.cur;",
         {"TAVREL s33=in:C.CUR"}},
        {"OUTSIMSTATE=o.ss SIMSTATE=o.ss2;",
         {"TAVREL s34=out:O.SS2"}},
        {"PRICE_CACHE=YES;",
         {"TAVREL s35=1"}},
        {"PRICE_CACHING=NO;",
         {"TAVREL s35=0"}},
        {"CACHE=NONE;",
         {"TAVREL s35=0 s86=0"}},
        {"CACHE=POSITIONS;",
         {"TAVREL s35=1 s86=0"}},
        {"CACHE=STATES;",
         {"TAVREL s35=0 s86=1"}},
        {"CACHING=SCENARIOS;",
         {"TAVREL s35=0 s86=1"}},
        {"CACHE=ALL;",
         {"TAVREL s35=1 s86=1"}},
        {"COVDATA=c.cov;",
         {"TAVREL s36=in:C.COV"}},
        {"RFTQUIETFLAG=FIRST;",
         {"TAVREL s37=2"}},
        {"WEBHOST='host.example';",
         {"TAVREL s38='host.example'"}},
        {"WEBPORT=8080;",
         {"TAVREL s39=8080"}},
        {"IDENTITY='id1';",
         {"TAVREL s40=T[id1]"}},
        {"IDENTITY=('id1' 'id2');",
         {"TAVREL s40=T[id1,id2]"}},
        {"IDENTITYDATA=i.ids;",
         {"TAVREL s41=in:I.IDS"}},
        {"MAXRFIMVARS=12;",
         {"TAVREL s43=12"}},
        {"CUBELABEL='The label';",
         {"TAVREL s44='The label'"}},
        {"VNLMODE=ON;",
         {"TAVREL s45=1"}},
        {"VNLMODE=OFF;",
         {"TAVREL s45=0"}},
        {"VNLMODE=DEBUG;",
         {"TAVREL s45=2"}},
        {"CUBEDATETIME='01JAN2021:10:00:00'dt DELIVERYDATETIME='02JAN2021:10:00:00'dt;",
         {"TAVREL s46=1.9252e+09"}},
        {"EXPIREDATETIME='01JAN2021:10:00:00'dt EXPDATETIME='02JAN2021:00:00:00'dt STALENESS_LEVEL2='03JAN2021:00:00:00'dt;",
         {"TAVREL s47=1.92525e+09"}},
        {"POSITION_GROUP=3;",
         {"TAVREL s48=3"}},
        {"APIVERSION=2;",
         {"TAVREL s49=2"}},
        {"ALERTDATETIME='01JAN2021:10:00:00'dt STALENESS_LEVEL1='01JAN2021:11:00:00'dt;",
         {"TAVREL s50=1.92512e+09"}},
        {"JOINTYPE=AGGREGATE;",
         {"TAVREL s51=1"}},
        {"JOINTYPE=SIDEBYSIDE;",
         {"TAVREL s51=2"}},
        {"JOINTYPE=COMPARISON;",
         {"TAVREL s51=2"}},
        {"PORTFOLIOPERTURBATIONS=p.perts PORTPERTS=p.perts2;",
         {"TAVREL s52=in:P.PERTS2"}},
        {"DISTRIBUTE_POSITIONS=YES;",
         {"TAVREL s53=1"}},
        {"MANIFEST=m.man MANIFESTDS=m.man2;",
         {"TAVREL s54=in:M.MAN2"}},
        {"OUTMANIFEST=o.man OUTMANIFESTDS=o.man2;",
         {"TAVREL s55=out:O.MAN2"}},
        {"PROJECT=CREDITPROJ;",
         {"TAVREL s56='CREDITPROJ'"}},
        {"BENCHDATA=b.bench PREAGGREGATED_VALUES=b.pre;",
         {"TAVREL s57=in:B.PRE"}},
        {"ENVOVERRIDELIB=ovrlib;",
         {"TAVREL s58=L(OVRLIB)"}},
        {"QUERYINSTVARS=YES QRYINSTVARS=NO;",
         {"TAVREL s59=0"}},
        {"OUTDRVGRPRF=o.drv;",
         {"TAVREL s60=out:O.DRV"}},
        {"CODEGENFILENAME5=g5 ROLLUP_CODEGENFILENAME='/r.txt';",
         {"TAVREL s61='/r.txt'"}},
        {"ALONGSIDE_BLOCK_SIZE=1000;",
         {"TAVREL s62=1000"}},
        {"CODEGENFILENAME2=g2 COMPUTED_CODEGENFILENAME=c.g2;",
         {"TAVREL s63='c.g2'"}},
        {"QUERY_BLOCK_SIZE=4096;",
         {"TAVREL s64=4096"}},
        {"PORTFILTER=(f1 'text two' f3);",
         {"TAVREL s65=T[f1,text two,f3] s66=#3 s67=N[2,1,2]"}},
        {"CURRENCY=usd;",
         {"TAVREL s68='usd'"}},
        {"NUMERAIRE='EUR'n;",
         {"TAVREL s68='EUR'"}},
        {"KEEPALLINSTTYPES=YES;",
         {"TAVREL s70=1"}},
        {"PRICEBY=STATES;",
         {"TAVREL s71=0"}},
        {"PRICEBY=POSITIONS;",
         {"TAVREL s71=1"}},
        {"CUBE_STORE_TYPE=HDFS;",
         {"TAVREL s72=1"}},
        {"CUBE_STORE_TYPE=GRID;",
         {"TAVREL s72=0"}},
        {"FORCEDCODEPATH=GETJOBID_FAIL 5;",
         {"TAVREL s73='GETJOBID_FAIL' s78=5"}},
        {"FORCEDCODEPATH=WRITE_INCOMPLETE_CD;",
         {"TAVREL s73='WRITE_INCOMPLETE_CD'"}},
        {"HDFS_CUBE_COPIES=2;",
         {"TAVREL s74=2"}},
        {"MCSIMULATIONS=10 MCREPS=20;",
         {"TAVREL s75=20"}},
        {"CODEGENFILENAME3=g3 DISTMEAS_CODEGENFILENAME=g33;",
         {"TAVREL s76='g33'"}},
        {"SCHEMAVARS=v1;",
         {"TAVREL s77=V[v1]"}},
        {"SCHEMAVARS=(v1 v2);",
         {"TAVREL s77=V[v1,v2]"}},
        {"CODEGENFILENAME4=g4 USERSTATS_CODEGENFILENAME=g44;",
         {"TAVREL s79='g44'"}},
        {"START_WORKER=-5;",
         {"TAVREL s80=-5"}},
        {"HIST_ECON_DATA=e.econ HISTORICAL_ECONOMIC_DATA=e.econ2;",
         {"TAVREL s81=in:E.ECON2"}},
        {"PROGRESS=prog;",
         {"TAVREL s82=^prog/1"}},
        {"PROGRESS=lib.prog;",
         {"TAVREL s82=^lib/2 s83=^prog/2"}},
        {"PROGRESS='Prog Table'n;",
         {"TAVREL s82=^Prog Table/1"}},
        {"VARIANCE_REDUCTION=ANTITHETIC;",
         {"TAVREL s84=1"}},
        {"VARIANCE_REDUCTION=NO;",
         {"TAVREL s84=0"}},
        {"VARIANCE_REDUCTION=NONE;",
         {"TAVREL s84=0"}},
        {"PROGRESS_STEP=10;",
         {"TAVREL s85=10"}},
        {"REPRICE_MTM=YES;",
         {"TAVREL s87=1"}},
        {"END_WORKER=4;",
         {"TAVREL s88=4"}},
        {"GROUP_BY=region;",
         {"TAVREL s89='region'"}},
        {"GROUP_BY='Region';",
         {"TAVREL s89='Region'"}},
        {"GROUP_BY_THREAD=YES;",
         {"TAVREL s90=1"}},
        {"RUN_RFTS_ON_ALL_THREADS=YES;",
         {"TAVREL s91=1"}},
        {"SCORE_CACHE=PREVIOUS;",
         {"TAVREL s93=0"}},
        {"SCORE_CACHE=IN_MEMORY;",
         {"TAVREL s93=1"}},
        {"SCORE_CACHE=UTILITY_FILE;",
         {"TAVREL s93=2"}},
        {"STORE_MKTSTATES=NO;",
         {"TAVREL s94=0"}},
        {"SCOREQUIETFLAG=NO;",
         {"TAVREL s96=0"}},
        {"WORKER_MEM_LIMIT=0;",
         {"TAVREL s97=0"}},
        {"SUBCUBESDS=s.sub;",
         {"TAVREL s100=in:S.SUB"}},
        {"BASECELL_STAT;",
         {"TAVREL f6 s102=-9999"}},
        {"SIMDATES=s.dates;",
         {"TAVREL s103=in:S.DATES"}},
        {"VALUE_ZERO_HOLDING=NO;",
         {"TAVREL s104=0"}},
        {"MAXHORIZON=32767;",
         {"TAVREL s105=32767"}},
        {"STARTDATE='01JAN2020'd;",
         {"TAVREL s106=21915"}},
        {"ENDDATE='01JAN2021'd;",
         {"TAVREL s107=22281"}},
        {"TRACELOGSIZE=3000000 M;",
         {"TAVREL s108=2 s109=3e+06"}},
        {"TRACELOGSIZE=3 G;",
         {"TAVREL s108=3 s109=3"}},
        {"TRACELOGSIZE=7 K;",
         {"TAVREL s108=1 s109=7"}},
        {"TRACELOGSIZE=8;",
         {"TAVREL s109=8"}},
        {"CHECK_GRIDIO_FILENAME=chk;",
         {"TAVREL s110='chk'"}},
        {"UNIQUE_INSTIDS=YES;",
         {"TAVREL s111=1"}},
        {"UPDATELIB=(LIB=l1 PATH='/p1', LIB=l2 PATH='/p2' LIB=l3 PATH='/p3');",
         {"TAVREL s112=T[l1,l2,l3] s113=T[/p1,/p2,/p3] s114=#5 s115=N[1,1,-1,1,-1]"}},
        {"MSGDS=o.msg;",
         {"TAVREL s116=out:O.MSG"}},
        {"RESET_CASHFLOWS=NO;",
         {"TAVREL s117=0"}},
        {"STRESS_BATCH_SIZE=5;",
         {"TAVREL s118=5"}},
        {"TRACEBACK=YES;",
         {"TAVREL s119=1"}},
        {"ALIGN=BEGINNING;",
         {"TAVREL s120=66"}},
        {"ALIGN=BEGIN;",
         {"TAVREL s120=66"}},
        {"ALIGN=BEG;",
         {"TAVREL s120=66"}},
        {"ALIGN=B;",
         {"TAVREL s120=66"}},
        {"ALIGN=ENDING;",
         {"TAVREL s120=69"}},
        {"ALIGN=END;",
         {"TAVREL s120=69"}},
        {"ALIGN=E;",
         {"TAVREL s120=69"}},
        {"ALIGN=MIDDLE;",
         {"TAVREL s120=77"}},
        {"ALIGN=MID;",
         {"TAVREL s120=77"}},
        {"ALIGN=M;",
         {"TAVREL s120=77"}},
        {"ALIGN=SAME;",
         {"TAVREL s120=83"}},
        {"ALIGN=S;",
         {"TAVREL s120=83"}},
        {"USER_FILES=(SRC_PATH='/src' SRC_FILES=('a.txt' 'b.txt') SRC_FILE='c.txt' DST_PATH='/dst' DST_FILES='x.txt' DST_FSTYPE=SHARED);",
         {"TAVREL s130='/src' s131=#3 s132=T[a.txt,b.txt,c.txt] s133='/dst' s134=#1 s135=T[x.txt] s136=1"}},
        {"USER_FILES=(SRC_PATH='/src' SRC_FILES='a' DST_PATH='/dst' DST_FSTYPE=LOCAL DST_FILE=('y' 'z') DST_FSTYPE=REPLICATED);",
         {"TAVREL s130='/src' s131=#1 s132=T[a] s133='/dst' s134=#2 s135=T[y,z] s136=0"}},
        {"ZERO_BASED_HORIZON=YES;",
         {"TAVREL s137=1"}},
        {"RESOLVE_REFVARS_EACH_SCENARIO=YES;",
         {"TAVREL s138=1"}},
        {"CFOBS_IN_BATCH=-2;",
         {"TAVREL s139=-2"}},
        {"USE_DISK_CACHE=NO;",
         {"TAVREL s140=0"}},
        {"DEBUG_THREAD=YES;",
         {"TAVREL s141=1"}},
        {"DEBUG_THREAD_THRESHOLD=3;",
         {"TAVREL s142=3"}},
        {"DEBUG_THREAD_LOG=YES;",
         {"TAVREL s143=1"}},
        {"DEBUG_THREAD_LOCK=NO;",
         {"TAVREL s144=0"}},
        {"DEBUG_SCENTRANS=YES;",
         {"TAVREL s145=1"}},
        {"DEBUG BASECELL NOBASECELL USEPRCFILE DEBUG_PARSE DEBUG_PORTPERTS REGISTER DEBUG_NOERROR DEBUG_TIMING DEBUG_MEMUSAGE SCOREINLINE USESCOREFILE CHECK_FILEIO DEBUG_INSTVALS STORE_BY_POSITIONS;",
         {"TAVREL f1,6,7,8,9,10,11,12,13,14,15,16,17,19,20"}},
        {"TASK=PRICE; OUTVARS REPLACE=(a b-d) ADD=(e);",
         {"TAVREL s14=0 s22=V[a,b,-,d] s42=V[e]",
          "OUTVARS s14=0 s22=V[a,b,-,d] s42=V[e]"}},
        {"TASK=PRICE; OUTVARS CUMULATIVE=(cpl=pl (DISCOUNT_VAR=df NUM_HORIZONS=2 COMPOUNDING_TYPE=DISCRETE_RATE OPTIMIZE=ZERO), c2=x) PRESENTVALUE=(pv=pl);",
         {"TAVREL s12=N[0,1,2,3,4,0,0] s14=0 s95=T[cpl,c2,pv] s98=T[pl,x,pl] s121=T[df] s122=#1 s123=N[2] s124=#1 s125=N[2] s126=#1 s127=N[1] s128=#1 s129=N[1,1,2]",
          "OUTVARS s12=N[0,1,2,3,4,0,0] s14=0 s95=T[cpl,c2,pv] s98=T[pl,x,pl] s121=T[df] s122=#1 s123=N[2] s124=#1 s125=N[2] s126=#1 s127=N[1] s128=#1 s129=N[1,1,2]"}},
        {"TASK=PRICE; OUTVARS ACCUMULATE=(a1=b1 (COMPOUNDING_TYPE=CONTINUOUS_RATE OPTIMIZE=NONE)) PRESENTVALUE=(p2=q2 (COMPOUNDING_TYPE=DISCRETE_FACTOR));",
         {"TAVREL s12=N[0,3,4,0,3] s14=0 s95=T[a1,p2] s98=T[b1,q2] s125=N[1,3] s126=#2 s127=N[2] s128=#1 s129=N[1,2]",
          "OUTVARS s12=N[0,3,4,0,3] s14=0 s95=T[a1,p2] s98=T[b1,q2] s125=N[1,3] s126=#2 s127=N[2] s128=#1 s129=N[1,2]"}},
        {"TASK=PRICE; BY a DESCENDING b;",
         {"TAVREL s0=V[a,b] s14=0 s23=N[0,1] s24=N[0,0]",
          "BY s0=V[a,b] s14=0 s23=N[0,1] s24=N[0,0]"}},
        {"TASK=PRICE; BY NOTSORTED x1-x3 y--z c1-NUMERIC-c9 d1-CHARACTER-d2 e1-CHAR-e2 pre: _NUMERIC_ _CHARACTER_ _CHAR_ _ALL_;",
         {"TAVREL s0=V[x1,-,x3,y,-,z,c1,-,c9,d1,-,d2,e1,-,e2,pre,_NUMERIC_,_CHARACTER_,_CHARACTER_,_ALL_] s14=0 s23=N[0,0,0,0,0,0,0,0,0,0] s24=N[1,2,3,4,4,5,6,6,6,6] s101=1",
          "BY s0=V[x1,-,x3,y,-,z,c1,-,c9,d1,-,d2,e1,-,e2,pre,_NUMERIC_,_CHARACTER_,_CHARACTER_,_ALL_] s14=0 s23=N[0,0,0,0,0,0,0,0,0,0] s24=N[1,2,3,4,4,5,6,6,6,6] s101=1"}},
    });
}

/* The other statements: output, query and interactive ones, and the smaller ones. */
TEST(TavrelGrammar, StatementsLandInTheirSlotsFlagsAndLists) {
    // Slot numbers are per statement: s1 is the SUMMARY table of OUTPUT but the LEVEL of TRACE.
    // Parallel lists describe their neighbours: 2 marks a bare name and 1 a quoted text, so (pl
    // 'Value at risk') gives N[2,1]. Nested lists are flattened, with -1 closing each group: ('EU'
    // 'US') and ('FX') give N[1,1,-1,1,-1]. A repeated list may grow, as RESULTSET=(1 2 TO 4)
    // RESULTSET=10 gives 1, 2, 3, 4, 10, while a repeated table such as ROLLUP_DATA is replaced.
    checkGolden({
        {"TASK=QUERY; OUTPUT SUMMARY=o.sum SIMSTAT=o.ss SIMVAL=o.sv SIMDENS=o.sd BANDWIDTH=0.5 NDENSITY=50 KERNEL=normal EVTSTATS (EVTCUTOFF=5, CUTOFF=7) ALPHA=0.99 PCTLDEF=5 BASECELLS=o.bc NODENSOPTIMIZE SCEN=o.scn SCENARIOANALYSISDATA=i.sad SIMRFIM=o.rf SENS=o.sens VARS=(v1 v2) OUTVARS2=(w1) THETA CROSSGAMMAS OUTDETAILS=o.det PLVECTOR PLVECTOR2 PLVECTOR3 PLVECTOR4;",
         {"TAVREL s14=1",
          "OUTPUT f8,13,23,56,57,58 s1=out:O.SUM s2=out:O.SS s3=out:O.SV s4=out:O.SD s5=0.5 s6=50 s7='normal' s9=7 s10=0.99 s11=5 s12=out:O.BC s14=out:O.SCN s15=in:I.SAD s16=out:O.RF s17=out:O.SENS s18=V[v1,v2] s19=V[w1] s20=1 s21=1 s22=out:O.DET"}},
        {"TASK=QUERY; OUTPUT NOTHETA NOHESSIAN INSTVARS=(iv1) TRANSPOSE=(HORIZON_INDEXES=(1 2) OUTVAR=(pl) STATISTICS=(VAR 'ES 99')) SIMSTAT_TRANSPOSE=o.st NOTRANSPOSE OUTCOLINFO=o.ci COLNAMES=(c1 c2) ACTIVESCENS=(s1) ALGAPS=o.gap CASHFLOW=o.cf SCENSTODELETE=(s2) UPDATESCENS=i.us ALLMITIGATION=o.am FILTERDUPCHK=o.dup STATES=o.st COLINFOLIMIT=9 DROPFILTERED EXPMEAS=o.em;",
         {"TAVREL s14=1",
          "OUTPUT f25,26,31,33,35,39,46 s20=0 s21=0 s24=V[iv1] s27=N[1,2] s28=V[pl] s29=N[2,1] s30=out:O.ST s32=out:O.CI s34=V[c1,c2] s36=V[s1] s37=out:O.GAP s38=out:O.CF s40=V[s2] s41=in:I.US s42=out:O.AM s43=out:O.DUP s44=out:O.ST s45=9 s47=out:O.EM s48=#2 s49=T[VAR,ES 99]"}},
        {"TASK=QUERY; OUTPUT USERSTATS KEEP=(u1 'u two') DROP=u3 TRANSMATBALANCEDATA=o.tb DVAR=o.dv HORIZON_INDEXES=BASECASE SCENTRANS=o.sct OUTQUADS=o.q HIERARCHY=h1 SCENARIO_NAMES=(n1 n2) CASHFLOW_LEGS=(leg1) CFDATES=('01JAN2020'd - '01JAN2021'd) CFSCENNAME=(BASECASE 'sc one' 'sc two') CFHORIZONS=(1 2 4 TO 6);",
         {"TAVREL s14=1",
          "OUTPUT f71,77 s50=#2 s51=T[u1,u two] s52=N[2,1] s54=T[u3] s55=N[2] s59=out:O.TB s60=out:O.DV s61=N[-1] s63=out:O.SCT s64=out:O.Q s70='h1' s72=V[n1,n2] s73=V[leg1] s74=21915 s75=22281 s76='sc two' s78=N[1,2,4,5,6]"}},
        {"TASK=STRESS; SCENARIOANALYSISDATA DATA=i.sa LOADDATA (s1 (DATA=lib.t1) s2) UPDATESCENS=i.up ACTIVESCENS=(a1 a2) SCENSTODELETE=(d1);",
         {"TAVREL s14=4",
          "SCENARIOANALYSISDATA f35,39,62 s15=in:I.SA s36=V[a1,a2] s40=V[d1] s41=in:I.UP s65=T[s1,s2] s66=T[lib.t1] s67=N[1,-1] s68=#2 s69=#1"}},
        {"TASK=QUERY; QUERY;",
         {"TAVREL s14=1",
          "QUERY"}},
        {"TASK=QUERY; QUERY (FIRSTSET=MIN OBS=MAX CUBENUM=2 ORDERSETBY=(HORIZON=BASECASE COLUMN='c' OUTVAR='pl' CUBE=1 STATISTIC='VAR' DESCENDING ABS OUTVARTYPE=INSTVAR SCENARIO='s' RESULTSET='r') BATCHBY=cpty) 'VaR by counterparty' CptyId Region='EMEA' / NUMSETS=5;",
         {"TAVREL s14=1",
          "QUERY s1=T[VaR by counterparty] s3=V[CptyId,Region] s4=T[EMEA] s5=N[0,1] s6=1 s7=5 s8=-1 s9='pl' s10='VAR' s11=1 s12=1 s13=1 s14=1 s15=1 s16='c' s17=2 s18='s' s19='r' s20='cpty'"}},
        {"TASK=CUBEINFO; TESTUI CLASSINFO cls TALLIESONLY=TRUE STARTINDEX=0 PAGESIZE=20 CUBE_ID=1 SEARCH STARTSWITH 'ab' SEARCH2 <= 'z' CLEARTALLIES EXCLUDEMISSING CLASSLIST ADDCOMPUTEDCOL DRIVERINFO OUTVARINFO;",
         {"TAVREL s14=14",
          "TESTUI f1,2,3,4,5 s41='cls' s42=1 s43=0 s44=20 s45=1 s46=2 s47='ab' s48=7 s49='z' s50=1 s51=1"}},
        {"TASK=CUBEINFO; TESTUI PORTCOLINFO PCI_COLNAMES=(a b) PCI_INFOLIMIT=5 PCI_DROPFILTERED=TRUE PCI_CUBENUM=0 PCI_NOSTRINGS=FALSE PORTFILTER 'where' QUERY a b='x' / OBS=3 STRESSQUERY / CACHE=ALL RISKFACTORS STATISTICS UIDEFAULTS RFIM MAXVARS=10 DENSITY DENSITY_HORIZON_IDX=-2 DENSITY_OUTVAR_IDX=1;",
         {"TAVREL s14=14",
          "TESTUI f6,7,8,9,10,11,12,13,14 s3=V[a,b] s4=T[x] s5=N[0,1] s7=3 s21='where' s29=V[a,b] s30=5 s31=1 s32=0 s33=0 s39=-2 s40=1 s62=10"}},
        {"TASK=CUBEINFO; TESTUI PORTQUERY2 PORTCOLIDX=(1 2) / OBS=1 HORIZONS CCWHERE CUBE_ID=2 'x > 1' CCFILTER2 CUBE_ID=1 region IN ('EU' 'US') desk NOTIN RFVOLLIST PORTCOLS PORTCOLIDX=3 COMPVARINFO PLVECTORQUERY HORIZON=2 SORTORDER=1 SORTCOLIDX=2 OUTVAR=pl STARTINDEX=1 PAGESIZE=0 EXTLINKS;",
         {"TAVREL s14=14",
          "TESTUI f15,16,17,18,19,20,21,22,23 s7=1 s23='x > 1' s24=2 s34=2 s35=2 s36=1 s37='pl' s43=1 s44=0 s48=#2 s49=T[region,desk] s50=#2 s51=T[EU,US] s52=#2 s53=N[1,0] s54=#4 s55=N[1,1,-1,-1] s56=1 s58=N[3]"}},
        {"TASK=CUBEINFO; TESTUI HISTECONDATA RFLIST=('rf1' 'rf2') RISKFACTORGROUPS APIVERSION2=3 DEFAULTFILTER SENSITIVITIES OUTVAR=pl RFLIST=(r1) THETA DELTAS CUBENUMBER=2 OUTVAR=v RFLIST=(r2) PORTCOL_STR PORTCOLNAMES=(n1) PORTCOLINFO_STR PCI_INFOLIMIT=2 PORTQUERY_STR PORTCOLNAMES=(n2) / OBS=MIN RFHISTDATASET PATH='/p' DATASET='d' RFVALUES CUBENUMBER=1 HORIZON=3 RFLIST=(r3) SORTORDER=0 SORTCOLUMN=c STARTINDEX=2 PAGESIZE=10;",
         {"TAVREL s14=14",
          "TESTUI f24,25,26,27,28,29,30,31,32,33 s7=1 s26=1 s27=3 s28=V[r3] s30=2 s34=3 s36=0 s37='v' s38=T[rf1,rf2] s43=2 s44=10 s57=1 s59=V[n2] s60='/p' s61='d' s63='c'"}},
        {"TASK=QUERY; UIDEFAULTS HORIZONS=(1 2) OUTVARS=(pl 'Value at risk') CROSSCLASSVARS=cpty STATS=VAR MTM=YES HORIZONLABELS=i.hl PORTCOLS=(pc1 pc2) MAXQUADS=-1;",
         {"TAVREL s14=1",
          "UIDEFAULTS s1=#2 s2=N[1,2] s3=#2 s4=N[2,1] s5=T[pl,Value at risk] s7=N[2] s8=T[cpty] s10=N[2] s11=T[VAR] s12=0 s13=in:I.HL s14=#2 s15=N[2,2] s16=V[pc1,pc2] s17=-1"}},
        {"TASK=QUERY; UIDEFAULTS MTM=NO PORTCOL=pc3 HORIZON=5 STATISTIC=ES;",
         {"TAVREL s14=1",
          "UIDEFAULTS s2=N[5] s10=N[2] s11=T[ES] s12=1 s15=N[2] s16=V[pc3]"}},
        {"TASK=QUERY; STATISTICS KEEP=(VAR ES) DROP='MEAN' RESTRICT=(STAT=VAR OUTVAR=(pl) HORIZON=(1 2), STATISTIC=ES OUTVARS=pv HORIZONS=3);",
         {"TAVREL s14=1",
          "STATISTICS s1=#2 s2=T[VAR,ES] s3=N[2,2] s4=N[1] s5=T[MEAN] s7=#2 s8=V[VAR,ES] s9=#4 s10=N[1,-1,1,-1] s11=#2 s12=V[pl,pv] s13=#5 s14=N[1,1,-1,1,-1] s15=#3 s16=N[1,2,3]"}},
        {"TASK=PRICE; PERFORMANCE CPUCOUNT=4 PAGESIZE=10 NODES=4 NTHREADS=8 BUFSIZE=2 NTRIES=3 GRIDHOST='gh' ROOTNODE='rn' INSTALLLOC='/inst' PATH='/p' GRIDTIMEOUT=60 DATA='ds' COMMIT=2 PEMBSERVER='pemb' AFFINITY DATAMEMLIMIT=4 G BYTESPERCHAR=2 GRIDMODE=ASYM2 EFFECTIVECONNECTIONS=NONE PLATFORM=SPARK DETAILS NOTIMING PERFSTATUS ALLDETAILS FORCE GPCHAREXPAND RANDOMNODES;",
         {"TAVREL s14=0",
          "PERFORMANCE f6,7,8,9,10,14,15,19,20,21 s1=4 s2=10 s3=4 s4=8 s5=2 s6=3 s7='gh' s8='rn' s9='/inst' s10='/p' s11=60 s12='ds' s13=2 s14='pemb' s15=4 s17=2 s18=3 s19=-1 s20=2 s21=13365"}},
        {"TASK=PRICE; PERFORMANCE CPUCOUNT=MAX NODES=ALL THREADS=CPUCOUNT PEMB MODE=SYMMETRIC;",
         {"TAVREL s14=0",
          "PERFORMANCE f4,15 s3=-1 s4=-1 s18=1 s21=13365"}},
        {"TASK=PRICE; TRACE;",
         {"TAVREL s14=0",
          "TRACE"}},
        {"TASK=PRICE; TRACE LEVEL=STATEMENTS METHODS=(m1 m2) INSTIDS='id1' NODE=0 MAXPRINT=5 SUBORDINATE_METHODS=YES START_HOR=0 STOP_HOR=3 START_REP=1 STOP_REP=9;",
         {"TAVREL s14=0",
          "TRACE s1=0 s2=T[m1,m2] s3=0 s4=5 s5=#2 s6=1 s7=T[id1] s8=#1 s9=0 s10=3 s11=1 s12=9"}},
        {"TASK=PRICE; TRACE_DEBUG LEVEL=OPS METHOD=m3 INSTID=('a' 'b');",
         {"TAVREL s14=0",
          "TRACE_DEBUG s1=1 s2=T[m3] s5=#1 s7=T[a,b] s8=#2"}},
        {"TASK=PRICE; CUBE DESCRIPTOR='d' FILESPREFIX='/f' RESULTSET=rs1;",
         {"TAVREL s14=0",
          "CUBE s1='d' s2='/f' s3=T[rs1]"}},
        {"TASK=PRICE; HORIZON RESULTSET=(1 2 TO 4) RESULTSET=10;",
         {"TAVREL s14=0",
          "HORIZON s2=N[1,2,3,4,10]"}},
        {"TASK=LOAD_VALUES; INPUT VALUES=i.vals VARIABLES=(a b) NREPS=2 INTERVAL=MONTH HORIZON=(0 5);",
         {"TAVREL s14=13",
          "INPUT s1=in:I.VALS s2=V[a,b] s3=2 s4=N[0,5] s5='MONTH'"}},
        {"TASK=LOAD_VALUES; INPUT PRICES=i.p HORIZONS;",
         {"TAVREL s14=13",
          "INPUT s1=in:I.P s4=N[]"}},
        {"TASK=PRICE; PARAMETER pmx1 DATA=i.pmx;",
         {"TAVREL s14=0",
          "PARAMETER s1='pmx1' s2=in:I.PMX"}},
        {"TASK=PRICE; PARAMETER LIST_TABLE=i.lt;",
         {"TAVREL s14=0",
          "PARAMETER s3=in:I.LT"}},
        {"TASK=PRICE; SCHEMA sch1 DATA=i.sch CROSSCLASSVAR cpty = counterparty STATIC;",
         {"TAVREL s14=0",
          "SCHEMA s1='sch1' s2=in:I.SCH s3='cpty' s4='counterparty' s5=1"}},
        {"TASK=QUERY; UIEXTLINK 'link one' URL='http://x/y' PARAMETERS=(TARGET='t1' SOURCE=s1 REQUIRED, TARGET='t2' SOURCE=s2);",
         {"TAVREL s14=1",
          "UIEXTLINK s1='link one' s2='http://x/y' s3=T[t1,t2] s4=T[s1,s2] s5=N[1,-1] s6=#2"}},
        {"TASK=QUERY; COMPVARS KEEP=(cv1 'cv two');",
         {"TAVREL s14=1",
          "COMPVARS s1=#2 s2=T[cv1,cv two] s3=N[2,1]"}},
        {"TASK=QUERY; COMPVARS DROP=cv3;",
         {"TAVREL s14=1",
          "COMPVARS s5=T[cv3] s6=N[2]"}},
        {"TASK=PRICE; HIERARCHY h1 (region desk) ROLLUP_DATA=i.r1 ROLLUP_DATA=i.r2;",
         {"TAVREL s14=0",
          "HIERARCHY s1=V[region,desk] s2='h1' s3=in:I.R2"}},
        {"TASK=PRICE; BENCHMARKS DATA=i.bm HIERARCHY=(region) ROLLUP=REGULAR;",
         {"TAVREL s14=0",
          "BENCHMARKS s1=in:I.BM s2=1 s3=V[region] s4=1"}},
        {"TASK=PRICE; BENCHMARKS DATA=i.bm HIERARCHIES=NO ROLLUP=NONE;",
         {"TAVREL s14=0",
          "BENCHMARKS s1=in:I.BM s2=0 s4=0"}},
        {"TASK=QUERY; CUBETOTABLE TABLE=lib.cube CONTENT=POSITIONS NOREPLACE;",
         {"TAVREL s14=1",
          "CUBETOTABLE s3='lib.cube' s4=0 s5=1"}},
        {"TASK=QUERY; REGISTER DATA=(lib.a lib.b) PREAGG DS=(lib.c) NOPREAGG;",
         {"TAVREL s14=1",
          "REGISTER s1=#3 s2=T[lib.a,lib.b,lib.c] s3=0"}},
        {"TASK=PRICE; NODEINFO WORKERLIST=('h1' 'h2' w3) ROOTNODE='head' NODEDS=i.nodes;",
         {"TAVREL s14=0",
          "NODEINFO s1=#2 s2=T[h1,h2] s3=V[w3] s4=in:I.NODES s5='head'"}},
        {"TASK=QUERY; CUBEINFO OUT=o.ci PRINT=YES TOPONLY=NO DETAIL_LEVEL=FOR_UI;",
         {"TAVREL s14=1",
          "CUBEINFO s1=out:O.CI s2=1 s3=0 s4=2"}},
        {"TASK=QUERY; COMPUTEDCOL NAME=cc1 EXPR='a+b' TYPE=CHAR(12);",
         {"TAVREL s14=1",
          "COMPUTEDCOL s1='cc1' s2='a+b' s3=0 s4=12"}},
        {"TASK=QUERY; COMPUTEDCOL TYPE=NUM;",
         {"TAVREL s14=1",
          "COMPUTEDCOL s3=1"}},
        {"TASK=PRICE; FILTERDUPCHK;",
         {"TAVREL s14=0",
          "FILTERDUPCHK"}},
        {"TASK=PRICE; FILTERDUPCHK id1 id2;",
         {"TAVREL s14=0",
          "FILTERDUPCHK s1=#2 s2=V[id1,id2]"}},
        {"TASK=PRICE; PORTFILTER f1 'text two';",
         {"TAVREL s14=0",
          "PORTFILTER s1=#2 s2=T[f1,text two] s3=N[2,1]"}},
        {"TASK=PRICE; PORTDETAILSFILTER;",
         {"TAVREL s14=0",
          "PORTDETAILSFILTER"}},
        {"TASK=PRICE; DETAILSFILTER d1;",
         {"TAVREL s14=0",
          "DETAILSFILTER s1=#1 s2=T[d1] s3=N[2]"}},
        {"TASK=QUERY; CROSSCLASSFILTER CUBE_ID=2 WHERE 'x = 1';",
         {"TAVREL s14=1",
          "CROSSCLASSFILTER s9='x = 1' s10=2"}},
        {"TASK=QUERY; CCFILTER region IN ('EU' 'US') desk NOTIN ('FX');",
         {"TAVREL s14=1",
          "CCFILTER s1=#2 s2=T[region,desk] s3=#3 s4=T[EU,US,FX] s5=#2 s6=N[1,0] s7=#5 s8=N[1,1,-1,1,-1]"}},
        {"TASK=QUERY; CCFILTER WHERE 'y > 2';",
         {"TAVREL s14=1",
          "CCFILTER s9='y > 2'"}},
        {"TASK=PRICE; CROSSCLASSVARS cpty region-desk;",
         {"TAVREL s14=0",
          "CROSSCLASSVARS s1=V[cpty,region,-,desk]"}},
        {"TASK=PRICE; VNL HOST='h' PORT=80 POSQRYNAME='pq' POSITIONSWINDOW='pw' POSNUM=3 QUADQRYNAME='qq' QUADRATICWINDOW='qw' WINDOWDATA=SNAPSHOT PRICEQRYNAME='vq' VALUEWINDOW='vw' DISCONNECT_FIELD=f DISCONNECT_VALUE='v' DISCONNECT_COUNT=2;",
         {"TAVREL s14=0",
          "VNL s1='h' s2=80 s3='pq' s4='pw' s5=3 s6='qq' s7='qw' s8=1 s9='vq' s10='vw' s11='f' s12='v' s13=2"}},
        {"TASK=PRICE; QRVNL WINDOWDATA=INCREMENTAL;",
         {"TAVREL s14=0",
          "QRVNL s8=0"}},
        {"INSTDATA=pos.inst(where=(x>1));",
         {"TAVREL s2=in:POS.INST(where=(x>1))"}},
        {"PORTFOLIO=(p1 p2) LOAD_HDFS_PARTITIONS=PER_CUBE;",
         {"TAVREL s18=V[p1,p2] s99=3"}},
        {"SUBCUBES=('a');",
         {"TAVREL s25=T[a]"}},
    });
}

/* Values the grammar refuses are reported and repaired; the parse goes on. */
TEST(TavrelGrammar, RefusedValuesAreReportedAndTheStatementKept) {
    // The dump is that of the procedure node alone. A number out of range is reported yet still
    // stored: 32768 is one above the largest MAXHORIZON the table of accepted options has. An
    // unknown option is passed over and TASK behind it still counts. The PROJECT name of 33
    // characters leaves no slot behind.
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"MAXHORIZON=32768;", "TAVREL s105=32768"},
        {"SEED=-1;", "TAVREL s3=-1"},
        {"NOSUCHOPTION=1 TASK=PRICE;", "TAVREL s14=0"},
        {"TASK=PRICE; TRACE MAXPRINT=0;", "TAVREL s14=0"},
        {"TASK=PRICE PROJECT=abcdefghijabcdefghijabcdefghijabc;", "TAVREL s14=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TavrelParse p;
        // A refused value is not a failed parse: the return code stays 0 and the refusal is
        // visible in the error count alone.
        EXPECT_EQ(p.run(c.text), 0);
        // The test asks for at least one error and not an exact number, since a repair may report
        // more than one message for the same place.
        EXPECT_GE(p.errors, 1);
        // Only the first node is compared, so for the TRACE row this shows that the error in the
        // second statement left the procedure statement intact.
        EXPECT_EQ(dump(p.node(0)), c.dump);
    }
}

/*
** Mutated procedure texts (bytes dropped, doubled, replaced, and pieces of
** the grammar's punctuation and keywords put in) never crash the parser;
** the repairs stay bounded, so a parse ends with at most one error per
** input byte.
*/
TEST(TavrelGrammar, MutatedProgramsAreRepairedWithinBounds) {
    // The starting text mixes quoted texts, nested parentheses, ranges of lists, comparison
    // operators and several statement kinds, so that a random edit is likely to hit a different
    // part of the grammar each time.
    const std::string base =
        "TASK=PRICE DATA=lib.states PROJECT=P1 CUBENAME='/c/x' OUTALLPRICE=o.ap HORIZON_INDEXES=(BASECASE 1 2)"
        " PORTFOLIO=(a b) SEED=5;\n OUTVARS ADD=(pl ret) CUMULATIVE=(c=pl);\n BY a DESCENDING b;\n"
        " PERFORMANCE NODES=4 NTHREADS=8;\n TRACE LEVEL=OPS METHODS=(m1);\n QUERY (OBS=MAX) 'l' x='v' / NUMSETS=2;\n"
        " TESTUI CLASSINFO SEARCH <= 'z' DENSITY DENSITY_HORIZON_IDX=-1;\n CCFILTER region IN ('EU');\n";
    // The pieces include an unpaired quote and lone parentheses, which can change how all the text
    // behind them is read, keywords that start a new statement, and $$$, the spelling of the
    // grammar's own end marker.
    static const char* const kPieces[] = {"(", ")", ",", "=", "-", "/", ";", "'", "TASK", "OUTPUT", "QUERY",
                                          "BY", "RUN", "=(", "1.5", "'t'", "lib.x", "DESCENDING", "$$$"};
    // The seed is fixed and the output sequence of this generator is laid down by the C++
    // standard. The numbers are reduced with the remainder operator and not with a library
    // distribution, whose results may differ between implementations, so the same texts come up in
    // each run.
    std::mt19937 rng(20261227);
    for (int round = 0; round < 2000; ++round) {
        // Every round starts again from the unchanged text. Damage does not pile up over the
        // rounds, and a failing text is at most six edits away from the base.
        std::string t = base;
        int edits = 1 + static_cast<int>(rng() % 6);
        // The check for an empty text protects the remainder below, which would otherwise divide
        // by zero.
        for (int e = 0; e < edits && !t.empty(); ++e) {
            size_t at = rng() % t.size();
            switch (rng() % 4) {
                // One to four bytes are dropped. Near the end erase takes just what is left, and
                // the position is always below the size, so it does not throw.
                case 0: t.erase(at, 1 + rng() % 4); break;
                // One to eight bytes are doubled in place. substr returns a separate string, so
                // the insertion does not read from the text while it is being moved.
                case 1: t.insert(at, t.substr(at, 1 + rng() % 8)); break;
                // The blanks around the piece keep it from merging with its neighbours into one
                // word, unless it lands inside a quoted text.
                case 2: t.insert(at, std::string(" ") + kPieces[rng() % std::size(kPieces)] + " "); break;
                // The replacement is 32 plus 0 to 94, that is a character from 32 to 126:
                // printable ASCII including the blank, so no zero byte or other control character
                // is put in.
                default: t[at] = static_cast<char>(32 + rng() % 95); break;
            }
        }
        TavrelParse p;
        int32_t rc = p.run(t);
        // Even a badly damaged text has to end with code 0, since errors are repaired and counted.
        // The ASSERT stops at the first failing round and prints the mutated text, which can then
        // be tried by itself.
        ASSERT_EQ(rc, 0) << t;
        // The bound catches a repair that reports again and again without consuming input. It is
        // measured on the mutated text, whose length differs from round to round.
        ASSERT_LE(p.errors, static_cast<int32_t>(t.size())) << t;
    }
}

}  // namespace
