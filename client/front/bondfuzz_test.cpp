/*
** Seeded mutants of the bond example's cube through quvirel: the example
** priced once keeping its positions, then each mutant a copy of the priced
** folder with one file changed, read by a STRESS or a QUERY step. The
** mutations know the files' layouts: the records of the descriptor's item
** store and of the metadata store it embeds (their checksums made valid
** again, mostly, so that the readers behind the store see the damage), the
** class-variable name infos, the instrument types, the counts of the
** position slice, the level numbers of the level map, the first words of
** the price slice; and, as data, eight bit flips anywhere in a slice.
**
** Every mutant must end without a signal, a hang or a sanitizer report,
** and a step that fails must say why in an error line. A mutant of a count,
** a length, a width, an offset or a level number must also fail, or answer
** what the intact cube answers; a name no pricing method answers may end
** with 4 and its error instead. A flipped bit is data (the slices carry no
** checksum): its answer may differ.
**
** TAVREL_FUZZ_SEED and TAVREL_FUZZ_MUTANTS (per target and step) change the
** seed and the count; both are printed. The sanitizer build runs each mutant
** some times slower and takes fewer of them unless told otherwise.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondsteps_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

using bondsteps::kQuery;
using bondsteps::kStress;
/* the example's pricing step again, into a cube of its own beside the priced one */
const char kPrice[] =
    "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
    "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
    "IMPORT TABLE mkt.states FROM 'data/states.csv' COLUMNS=(ANALYSISNAME $ 12);\n"
    "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions DATA=mkt.states\n"
    "       CUBE='cube/again' FILESPREFIX='cube/again' OUTALLPRICE=mkt.answer;\n"
    "  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n  PERFORMANCE NTHREADS=2;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.answer TO 'cube/answer.csv';\n";

#if defined(__SANITIZE_ADDRESS__)
const int kMutantsPerTarget = 12;
const char kMutantsWhy[] = " (fewer: the sanitizer build)";
#else
const int kMutantsPerTarget = 40;
const char kMutantsWhy[] = "";
#endif

/* What a mutant's end may be beside a failure with its error line. */
enum Oracle {
    kData,     /* any answer: the mutant changed data */
    kExact,    /* the intact cube's answer */
    kNoMethod, /* the intact answer, or 4 with the no-pricing-method error */
    kWarned,   /* the intact answer, or 4 with its warning or error (positions left out, unpriced) */
};

/* One change of a file: bytes put at an offset. */
struct Edit {
    size_t at;
    std::string bytes;
};

/* A mutant: edits of one file of the cube, the item stores whose checksums are made again (innermost first). */
struct Mutant {
    std::string target, what;
    std::string file; /* under cube/ */
    std::vector<Edit> edits;
    std::vector<size_t> stores; /* offsets of the item-store headers to checksum again */
    bool stress;
    Oracle oracle;
    std::string program = {}; /* a mutated step in place of the step's own (the cube then intact) */
};

/* One mutant's end, as the check reads it. */
struct Outcome {
    int status = -1;
    std::string log, out, answer;
};

std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string i64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

int32_t getI32(const std::string& b, size_t at) {
    int32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

int64_t getI64(const std::string& b, size_t at) {
    int64_t v = 0;
    if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
    return v;
}

/* The header's checksum of the item store whose header is at base, over its body. */
void checksumAgain(std::string& b, size_t base) {
    const int64_t body = getI64(b, base + 16);
    if (body < 0 || base + 32 + static_cast<size_t>(body) > b.size()) return;
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(b.data() + base + 32), static_cast<uInt>(body)));
    std::memcpy(b.data() + base + 24, &crc, 4);
}

/* A member record of an item store: where its fields are. */
struct Record {
    size_t at;      /* the type byte */
    size_t countAt; /* the member count (sub-store) or the byte count (item) */
    size_t dataAt;  /* an item's bytes */
    int64_t size;   /* an item's byte count */
    bool item;
    std::string name;
};

/* The records of the store whose header is at base, in file order (empty past any record it cannot read). */
bool walk(const std::string& b, size_t& o, size_t end, std::vector<Record>& out, int depth) {
    if (depth > 64 || o + 8 > end) return false;
    Record r{};
    r.at = o;
    r.item = b[o] == 2;
    const int32_t n = getI32(b, o + 4);
    if (n < 0 || n > 1024 || o + 8 + 4 * static_cast<size_t>(n) + 8 > end) return false;
    for (int32_t i = 0; i < n; ++i) r.name += static_cast<char>(getI32(b, o + 8 + 4 * static_cast<size_t>(i)));
    r.countAt = o + 8 + 4 * static_cast<size_t>(n);
    if (r.item) {
        r.size = getI64(b, r.countAt);
        r.dataAt = r.countAt + 8;
        if (r.size < 0 || r.dataAt + static_cast<size_t>(r.size) > end) return false;
        o = r.dataAt + static_cast<size_t>(r.size);
        out.push_back(r);
        return true;
    }
    const int32_t count = getI32(b, r.countAt);
    o = r.countAt + 4;
    out.push_back(r);
    for (int32_t i = 0; i < count; ++i)
        if (!walk(b, o, end, out, depth + 1)) return false;
    return true;
}

std::vector<Record> recordsOf(const std::string& b, size_t base) {
    std::vector<Record> out;
    size_t o = base + 32;
    const int64_t body = getI64(b, base + 16);
    if (body < 0 || base + 32 + static_cast<size_t>(body) > b.size() ||
        !walk(b, o, o + static_cast<size_t>(body), out, 0))
        out.clear();
    return out;
}

const Record* recordNamed(const std::vector<Record>& records, const std::string& name) {
    for (const Record& r : records)
        if (r.item && r.name == name) return &r;
    return nullptr;
}

/* The numbers a damaged count, length or level tends to be. */
int32_t extreme(std::mt19937_64& rng, int32_t was) {
    const int32_t values[] = {0, -1, -2, 1, INT32_MAX, INT32_MIN, 0x7FFFFFF0, 0x00FFFFFF, 65536, was + 1, was - 1};
    return values[rng() % (sizeof values / sizeof values[0])];
}

/* The example priced once keeping its positions, with the intact answers of both steps. */
class BondFuzz : public ::testing::Test {
  protected:
    static fs::path priced;
    static int pricedRc;
    static std::string stressAnswer, queryAnswer;

    static void SetUpTestSuite() {
        priced = fs::temp_directory_path() / ("bondfuzz-priced-" + std::to_string(getpid()));
        pricedRc = runExample(priced, "", "FILESPREFIX='cube/files';",
                              "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true);
        std::ofstream(priced / "data" / "shifts.csv", std::ios::binary)
            << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
        if (pricedRc != 0) return;
        stressAnswer = run(Mutant{"intact", "", "", {}, {}, true, kExact}, "intact-stress").answer;
        queryAnswer = run(Mutant{"intact", "", "", {}, {}, false, kExact}, "intact-query").answer;
    }
    static void TearDownTestSuite() { fs::remove_all(priced); }

    /* The mutant applied to a copy of the priced folder named name and its step run there. */
    static Outcome run(const Mutant& m, const std::string& name) {
        const fs::path work = fs::temp_directory_path() / ("bondfuzz-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::copy(priced, work, fs::copy_options::recursive);
        fs::remove(work / "run.log");
        if (!m.file.empty()) {
            std::string bytes = slurp(work / "cube" / m.file);
            for (const Edit& e : m.edits)
                if (e.at + e.bytes.size() <= bytes.size()) bytes.replace(e.at, e.bytes.size(), e.bytes);
            for (size_t base : m.stores) checksumAgain(bytes, base);
            std::ofstream(work / "cube" / m.file, std::ios::binary | std::ios::trunc) << bytes;
        }
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << (!m.program.empty() ? m.program.c_str()
                : m.stress         ? kStress
                                   : kQuery);
        Outcome o;
        /* a method looping on a damaged number ends at the job's time limit, well above an intact run's second */
        o.status = runCopy(work, "QOVMPI_MAXRUNTIME=15");
        o.log = slurp(work / "run.log");
        o.out = slurp(work / "run.out");
        o.answer = slurp(work / "cube" / "answer.csv");
        fs::remove_all(work);
        return o;
    }
};

fs::path BondFuzz::priced;
int BondFuzz::pricedRc = -1;
std::string BondFuzz::stressAnswer, BondFuzz::queryAnswer;

/* Why the outcome of mutant m is not one it may have (empty: it may). */
std::string judge(const Mutant& m, const Outcome& o, const std::string& reference) {
    if (!WIFEXITED(o.status)) return "no exit";
    const int code = WEXITSTATUS(o.status);
    if (code == 124) return "a hang (the run's timeout)";
    if (code >= 128) return "a signal (" + std::to_string(code - 128) + ")";
    for (const char* report : {"Sanitizer", "runtime error:"})
        if (o.out.find(report) != std::string::npos || o.log.find(report) != std::string::npos)
            return std::string("a sanitizer report (") + report + ")";
    /* a mutated step may have lost its TAVREL: the program itself must still end */
    if (!m.program.empty() && o.log.find("NOTE: highest return code") == std::string::npos)
        return "the program never ended";
    if (m.program.empty() && o.log.find("Step ended: TAVREL return code") == std::string::npos)
        return "the step never ended";
    auto hasLine = [&](const char* prefix) {
        return o.log.rfind(prefix, 0) == 0 || o.log.find(std::string("\n") + prefix) != std::string::npos;
    };
    /* a warning's code 4 says why in a warning, a failure in an error */
    if (code == 4 && !hasLine("WARNING") && !hasLine("ERROR")) return "code 4 without a warning or an error line";
    if (code != 0 && code != 4 && !hasLine("ERROR")) return "a failure without an error line";
    if (m.oracle == kData) return "";
    if (code == 0 && o.answer != reference) return "exit 0 with other figures";
    if (code == 0) return "";
    if (m.oracle == kNoMethod && code == 4 && o.log.find("ERROR: No pricing method was found") != std::string::npos)
        return "";
    if (m.oracle == kWarned && code == 4) return "";
    if (code == 4) return "ended with 4 where it must fail or answer";
    return "";
}

/* The mutants of each target, n per target and step, from seed. */
std::vector<Mutant> mutants(const fs::path& cube, uint64_t seed, int n) {
    std::vector<Mutant> out;
    std::mt19937_64 rng(seed);
    const std::string desc = "bonds.rskcdesc";
    const std::string descBytes = slurp(cube / desc);
    const std::vector<Record> outer = recordsOf(descBytes, 0);
    const Record* meta = recordNamed(outer, "RiskMetastore");
    const Record* names = recordNamed(outer, "ClassVarNameInfo");
    if (outer.empty() || meta == nullptr || names == nullptr) return out;
    const size_t inner = meta->dataAt + 8; /* the embedded store, after its 8-byte length */
    const std::vector<Record> innerRecords = recordsOf(descBytes, inner);
    const Record* types = recordNamed(innerRecords, "INSTRUMENTS");
    if (innerRecords.empty() || types == nullptr) return out;
    const std::string pos = fileEndingWith(cube, "_pos").filename().string();
    const std::string levmap = fileEndingWith(cube, "_levmap").filename().string();
    const std::string price = fileEndingWith(cube, "_price").filename().string();
    const std::string mktsts = fileEndingWith(cube, "_mktsts").filename().string();
    const std::string posBytes = slurp(cube / pos), levBytes = slurp(cube / levmap);
    const std::string priceBytes = slurp(cube / price), mktBytes = slurp(cube / mktsts);
    auto pick = [&](size_t range) { return static_cast<size_t>(rng() % range); };
    /* an extreme int32 at byte at of bytes, named by its place from base (an item's first byte) */
    auto put32 = [&](Mutant& m, const std::string& bytes, size_t at, const char* field, size_t base = 0) {
        const int32_t v = extreme(rng, getI32(bytes, at));
        m.edits.push_back({at, i32(v)});
        m.what = std::string(field) + " at " + std::to_string(at - base) + " = " + std::to_string(v);
    };
    /* a record field of a store: its type, its name's length, its count or byte count */
    auto storeRecord = [&](Mutant& m, const std::vector<Record>& records) {
        const Record& r = records[pick(records.size())];
        switch (pick(3)) {
            case 0: {
                const char kinds[] = {0, 3, 1, 2, '\x7F'};
                m.edits.push_back({r.at, std::string(1, kinds[pick(sizeof kinds)])});
                m.what = "the type of '" + r.name + "'";
                break;
            }
            case 1: put32(m, descBytes, r.at + 4, ("the name length of '" + r.name + "'").c_str()); break;
            default:
                if (r.item) {
                    const int64_t sizes[] = {0, -1, r.size + 1, r.size - 1, INT64_MAX, int64_t{1} << 40};
                    m.edits.push_back({r.countAt, i64(sizes[pick(sizeof sizes / sizeof sizes[0])])});
                    m.what = "the byte count of '" + r.name + "'";
                } else {
                    put32(m, descBytes, r.countAt, ("the member count of '" + r.name + "'").c_str());
                }
        }
    };
    for (const bool stress : {true, false}) {
        for (int i = 0; i < n; ++i) {
            Mutant m{"descriptor store", "", desc, {}, {}, stress, kExact};
            storeRecord(m, outer);
            if (pick(4) != 0) m.stores.push_back(0);
            out.push_back(m);
        }
        for (int i = 0; i < n; ++i) {
            Mutant m{"metadata store", "", desc, {}, {}, stress, kExact};
            storeRecord(m, innerRecords);
            if (pick(4) != 0) m.stores.push_back(inner);
            m.stores.push_back(0);
            out.push_back(m);
        }
        for (int i = 0; i < n; ++i) {
            /* an offset inside the row names other bytes of it: other levels or types, which the step warns of */
            Mutant m{"ClassVarNameInfo", "", desc, {}, {0}, stress, kWarned};
            put32(m, descBytes, names->dataAt + pick(static_cast<size_t>(names->size) - 3), "an int32", names->dataAt);
            out.push_back(m);
        }
        for (int i = 0; i < n; ++i) {
            Mutant m{"_levmap", "", levmap, {}, {}, stress, kExact};
            /* the head's counts, or a level number of either table (K x R1 then K x R2 from byte 8) no variable has */
            const int64_t levels = 3 * (static_cast<int64_t>(getI32(levBytes, 0)) + getI32(levBytes, 4));
            const size_t at = pick(4) == 0 || levels <= 0 ? 4 * pick(2) : 8 + 4 * pick(static_cast<size_t>(levels));
            const int32_t bad[] = {-2, INT32_MIN, INT32_MAX, 1000, 36 * 36};
            const int32_t v = at < 8 ? extreme(rng, getI32(levBytes, at)) : bad[pick(sizeof bad / sizeof bad[0])];
            m.edits.push_back({at, i32(v)});
            m.what = "an int32 at " + std::to_string(at) + " = " + std::to_string(v);
            out.push_back(m);
        }
        for (int i = 0; i < n; ++i) {
            const std::string& file = pick(2) == 0 ? pos : pick(2) == 0 ? price : pick(2) == 0 ? levmap : mktsts;
            const std::string& bytes = file == pos      ? posBytes
                                       : file == price  ? priceBytes
                                       : file == levmap ? levBytes
                                                        : mktBytes;
            Mutant m{"bit flips", "", file, {}, {}, stress, kData};
            std::string flipped = bytes;
            m.what = "bits";
            for (int f = 0; f < 8 && !bytes.empty(); ++f) {
                const size_t bit = pick(bytes.size() * 8);
                flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
                m.what += " " + std::to_string(bit);
            }
            for (size_t at = 0; at < bytes.size(); ++at)
                if (flipped[at] != bytes[at]) m.edits.push_back({at, flipped.substr(at, 1)});
            out.push_back(m);
        }
    }
    /* the steps' texts: a word deleted, doubled, replaced by another of the steps' words or by an odd one */
    std::vector<std::string> words;
    for (const char* step : {kStress, kQuery, kPrice}) {
        std::string w;
        for (const char* c = step;; ++c) {
            const bool cut = *c == '\0' || *c == ' ' || *c == '\n' || *c == ';' || *c == '=' || *c == '(' || *c == ')';
            if (cut && !w.empty()) words.push_back(w), w.clear();
            if (*c == '\0') break;
            if (cut && *c != ' ' && *c != '\n') words.emplace_back(1, *c);
            else if (!cut) w += *c;
        }
    }
    for (const char* odd : {"-1", "0", "99999999999", "''", "'", "/*", "RUN", "QUIT", "TAVREL", "1e308", "."})
        words.emplace_back(odd);
    for (const char* step : {kStress, kQuery, kPrice}) {
        for (int i = 0; i < n; ++i) {
            std::string text = step;
            Mutant m{"step text", "", "", {}, {}, step == kStress, kData};
            m.what.clear();
            for (int edits = 1 + static_cast<int>(pick(2)); edits > 0; --edits) {
                /* a cut between words: a space or a line end, or a punctuation mark */
                size_t at = pick(text.size());
                while (at < text.size() && std::string(" \n;=()").find(text[at]) == std::string::npos) ++at;
                if (at >= text.size()) continue;
                const std::string& word = words[pick(words.size())];
                switch (pick(3)) {
                    case 0:
                        text.erase(at, 1);
                        m.what += " deleted at " + std::to_string(at);
                        break;
                    case 1:
                        text.insert(at, " " + word + " ");
                        m.what += " '" + word + "' at " + std::to_string(at);
                        break;
                    default: text.insert(at, text.substr(at, 1)); m.what += " doubled at " + std::to_string(at);
                }
            }
            m.program = text;
            out.push_back(m);
        }
    }
    /* the files and items only one step reads */
    for (int i = 0; i < n; ++i) {
        Mutant m{"INSTRUMENTS", "", desc, {}, {inner, 0}, true, kNoMethod};
        put32(m, descBytes, types->dataAt + pick(static_cast<size_t>(types->size) - 3), "an int32", types->dataAt);
        out.push_back(m);
    }
    for (int i = 0; i < n; ++i) {
        Mutant m{"_pos counts", "", pos, {}, {}, true, kExact};
        /* A, Z, R, the zeros; after the Z x R row bytes L twice, L flags rounded up to 8, a thread's two counts */
        const int64_t rows = static_cast<int64_t>(getI32(posBytes, 4)) * getI32(posBytes, 8);
        const size_t tail = 16 + static_cast<size_t>(rows > 0 ? rows : 0);
        const size_t flags = (static_cast<size_t>(getI32(posBytes, tail) > 0 ? getI32(posBytes, tail) : 0) + 7) / 8 * 8;
        const size_t at = pick(2) == 0 ? 4 * pick(4) : tail + 4 * pick(2) + (pick(2) == 0 ? 0 : 8 + flags);
        put32(m, posBytes, at < posBytes.size() - 3 ? at : 4, "a count");
        out.push_back(m);
    }
    for (int i = 0; i < n; ++i) {
        Mutant m{"_price head", "", price, {}, {}, false, kExact};
        const size_t at = 4 * pick(16);
        put32(m, priceBytes, at, "an int32");
        /* past the two counts a byte is a position's flag: flags of 0 and 1 are data */
        const std::string& v = m.edits.back().bytes;
        bool flags = at >= 8;
        for (char c : v) flags = flags && (c == 0 || c == 1);
        if (flags) m.oracle = kData;
        out.push_back(m);
    }
    return out;
}

TEST_F(BondFuzz, EveryMutantOfTheCubeFailsWithItsErrorOrAnswersAsItMay) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    ASSERT_FALSE(stressAnswer.empty());
    ASSERT_FALSE(queryAnswer.empty());
    const char* seedText = std::getenv("TAVREL_FUZZ_SEED");
    const char* countText = std::getenv("TAVREL_FUZZ_MUTANTS");
    const uint64_t seed = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : 20261231;
    const int n = countText != nullptr ? std::atoi(countText) : kMutantsPerTarget;
    const std::vector<Mutant> all = mutants(priced / "cube", seed, n);
    ASSERT_FALSE(all.empty()) << "the priced cube no longer reads as its layout says";
    std::printf("bond cube fuzz: seed %llu, %d mutants per target and step%s, %zu mutants\n",
                static_cast<unsigned long long>(seed), n, countText != nullptr ? "" : kMutantsWhy, all.size());
    std::vector<std::string> verdicts(all.size());
    std::vector<double> seconds(all.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (size_t i = next++; i < all.size(); i = next++) {
                const auto began = std::chrono::steady_clock::now();
                const Outcome o = run(all[i], "m" + std::to_string(w));
                seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                const std::string why = judge(all[i], o, all[i].stress ? stressAnswer : queryAnswer);
                if (!why.empty())
                    verdicts[i] = why + "\n" + o.log.substr(o.log.size() > 3000 ? o.log.size() - 3000 : 0);
            }
        });
    for (std::thread& t : workers) t.join();
    size_t found = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (verdicts[i].empty()) continue;
        ++found;
        ADD_FAILURE() << all[i].target << " (" << all[i].file << ", " << all[i].what << ") under "
                      << (all[i].stress ? "STRESS" : "QUERY") << ": " << verdicts[i];
    }
    std::printf("bond cube fuzz: %zu of %zu mutants found faults\n", found, all.size());
    for (size_t i = 0; i < all.size(); ++i)
        if (seconds[i] > 5) std::printf("slow %.1f %s %s\n", seconds[i], all[i].target.c_str(), all[i].what.c_str());
}

}  // namespace
