/*
** Cube descriptor items in the layout of a given version (see oldlayout.h).
*/
#include "oldlayout.h"

#include <cstring>

namespace qovt {

namespace {

// Builds cube descriptor items as byte strings, adding, dropping or reshaping fields according to
// the version passed in. Small helpers append integers, doubles, counted texts and fixed fields to
// one growing string, and each item writer calls them in stored order. No field carries a tag, so
// the order of the calls is the layout itself, and moving one shifts all the bytes after it. The
// writers keep no state between calls and do not check that their input lists agree in length.
constexpr int32_t kFirstMarkedVersion = 130;
constexpr int32_t kProtocol = 502;
constexpr int32_t kUnfinished = 128;
constexpr int32_t kUiFlagFrom = 59;
constexpr int32_t kUiColumnsFrom = 132;
constexpr int32_t kCfDatesImpliedFrom = 138;
constexpr int32_t kAllBuckets = 3;

void i32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void f64(std::string& out, double v) { out.append(reinterpret_cast<const char*>(&v), 8); }
// The length counts bytes and no terminator follows; an empty text is four zero bytes.
void text(std::string& out, const std::string& s) {
    i32(out, static_cast<int32_t>(s.size()));
    out += s;
}
void names(std::string& out, const std::vector<std::string>& list) {
    i32(out, static_cast<int32_t>(list.size()));
    for (const std::string& n : list) text(out, n);
}
/* s cut or zero-padded to n bytes. */
std::string fixed(const std::string& s, size_t n) {
    std::string out = s.substr(0, n);
    out.resize(n, '\0');
    return out;
}
// Padded with blanks rather than zeros, unlike fixed; longer names are cut to 8 bytes.
std::string padded8(const std::string& s) {
    std::string out = s.substr(0, 8);
    out.resize(8, ' ');
    return out;
}
/* A table reference: the blank-padded library reference and engine, then the table, options and path texts. */
void tableRef(std::string& out, const std::string& libref, const std::string& engine, const std::string& table,
              const std::string& options, const std::string& path) {
    out += padded8(libref);
    out += padded8(engine);
    text(out, table);
    text(out, options);
    text(out, path);
}

/* An input-table reference: from 59 with its options and open flag, before that without them. */
void inputRef(std::string& out, int32_t version, const OldTableRef& t) {
    out += padded8(t.libref);
    text(out, t.table);
    out += padded8(t.engine);
    text(out, t.path);
    if (version < 59) return;
    text(out, t.options);
    i32(out, 1);
}

}  // namespace

// Version 129 gives 8 bytes, version 130 gives 20. The version comes first in both forms, so a
// reader can choose the form from it.
std::string oldVersionItem(int32_t version, int32_t cubeType) {
    std::string out;
    i32(out, version);
    if (version >= kFirstMarkedVersion) {
        i32(out, kProtocol);
        i32(out, kUnfinished);
        i32(out, cubeType);
        i32(out, 0);
    } else {
        i32(out, cubeType);
    }
    return out;
}

std::string oldUiDefaultsItem(int32_t version, const OldUiDefaults& u) {
    std::string out;
    i32(out, static_cast<int32_t>(u.horizons.size()));
    for (int32_t h : u.horizons) i32(out, h);
    names(out, u.outVars);
    names(out, u.classVars);
    names(out, u.stats);
    // The two tests are independent: version 58 ends after the statistics, 59 to 131 add the flag,
    // and 132 adds the columns and the number after it.
    if (version >= kUiFlagFrom) i32(out, u.flag);
    if (version >= kUiColumnsFrom) {
        names(out, u.columns);
        i32(out, u.number);
    }
    return out;
}

std::string oldCfDatesItem(int32_t version, const std::vector<OldCfSet>& sets) {
    std::string out;
    for (const OldCfSet& set : sets) {
        if (version < kCfDatesImpliedFrom) {
            // Buckets carry no date count of their own, so this one number has to serve the whole
            // set and all its buckets should have equally many dates. Only the first bucket of
            // each leg is looked at, until one gives a count above 0.
            int32_t dates = 0;
            for (const OldCfLeg& leg : set.legs)
                if (!leg.buckets.empty() && dates == 0) dates = static_cast<int32_t>(leg.buckets[0].dates.size());
            i32(out, dates);
        }
        i32(out, static_cast<int32_t>(set.legs.size()));
        for (const OldCfLeg& leg : set.legs) {
            text(out, leg.name);
            i32(out, static_cast<int32_t>(leg.buckets.size()));
            for (const OldCfBucket& b : leg.buckets) {
                text(out, b.name);
                for (const auto& [label, value] : b.dates) {
                    text(out, label);
                    f64(out, value);
                }
            }
        }
        i32(out, set.kind);
        // For kind 3 the second names follow the kind as a separate pass, in the same leg and
        // bucket order as above; they are not stored beside the first names.
        if (set.kind != kAllBuckets) continue;
        for (const OldCfLeg& leg : set.legs)
            for (const OldCfBucket& b : leg.buckets) text(out, b.second);
    }
    return out;
}

// The counts are written as passed, not taken from the lists, so a test can store a count that
// differs from the number of names after it.
std::string oldCompvarsItem(int32_t, int32_t firstCount, const std::vector<std::string>& first, int32_t secondCount,
                            const std::vector<std::string>& second) {
    std::string out;
    i32(out, firstCount);
    for (const std::string& n : first) text(out, n);
    i32(out, secondCount);
    for (const std::string& n : second) text(out, n);
    return out;
}

std::string oldEconDataItem(int32_t, const OldEconData& e) {
    std::string out;
    i32(out, e.open);
    tableRef(out, e.libref, e.engine, e.table, e.options, e.path);
    return out;
}

std::string oldMachineItem(int32_t version, const OldMachine& m, bool join, int32_t cubeIndex) {
    // Versions 100 and 101 return to the fixed form: 73 is fixed, 74 to 99 are counted, 100 and
    // 101 are fixed, and 102 onwards is counted again.
    const bool fixed = version < 74 || version == 100 || version == 101;
    const size_t files = version < 59 ? 8 : 9;
    std::string out;
    const auto put = [&](const std::string& s) {
        if (!fixed) return text(out, s);
        // Cutting at 511 leaves at least one zero at the end of the 512-byte field.
        std::string field = s.substr(0, 511);
        field.resize(512, '\0');
        out += field;
    };
    put(m.name);
    for (size_t f = 0; f < files; ++f) put(m.files[f]);
    if (join) i32(out, cubeIndex);
    // The sizes are written in one piece, 8 bytes per file: 64 bytes before version 59 and 72 from
    // then on.
    out.append(reinterpret_cast<const char*>(m.sizes), 8 * files);
    i32(out, m.baseCells);
    put(m.hdfsInitial);
    if (version >= 25) put(m.hdfsSecondary);
    i32(out, m.copies);
    if (version >= 25) put(m.hdfsStates);
    return out;
}

std::string oldNameInfoItem(int32_t version, const std::vector<OldNameInfo>& entries, size_t i) {
    std::string out;
    // Before 41 the loop starts at entry i and stops after it; from 41 it runs through all entries
    // and i is ignored. No entry count is stored, and an i past the end gives an empty item.
    for (size_t k = version < 41 ? i : 0; k < entries.size(); ++k) {
        const OldNameInfo& e = entries[k];
        text(out, e.name);
        out += static_cast<char>(e.kind);
        for (int32_t v : e.values) i32(out, v);
        if (version < 41) break;
    }
    return out;
}

std::string oldStatisticsItem(int32_t version, const OldStatistics& s) {
    std::string out;
    names(out, s.first);
    // The second list is stored only when the first is empty; otherwise a zero count stands in its
    // place. With both filled, the second is left out of the item.
    if (s.first.empty()) names(out, s.second);
    else i32(out, 0);
    if (version < 59) return out;
    i32(out, static_cast<int32_t>(s.restricted.size()));
    for (const OldRestriction& r : s.restricted) {
        text(out, r.stat);
        names(out, r.outVars);
        i32(out, static_cast<int32_t>(r.horizons.size()));
        for (int32_t h : r.horizons) i32(out, h);
    }
    return out;
}

std::string oldSchemaDescsItem(int32_t version, const std::vector<OldSchema>& schemas) {
    std::string out;
    i32(out, static_cast<int32_t>(schemas.size()));
    for (const OldSchema& e : schemas) {
        text(out, e.name);
        i32(out, e.key);
        if (version >= 68) i32(out, e.cube);
        tableRef(out, e.libref, e.engine, e.table, e.options, e.path);
    }
    return out;
}

std::string oldOptionsItem(int32_t version, const OldOptions& o) {
    std::string out = o.block;
    // A shorter block is filled with zeros and a longer one cut, so the fields after it start at
    // byte 672 and the read at byte 52 stays within the string.
    out.resize(672, '\0');
    int32_t prefix = 0;
    std::memcpy(&prefix, out.data() + 52, 4);
    // A value of 12 at byte 52 adds the text "12c", that is the length 3 and three bytes. With 0
    // nothing is written, not even a zero length.
    if (prefix != 0) text(out, std::to_string(prefix) + "c");
    i32(out, o.settings[1]);
    i32(out, o.settings[2]);
    out += fixed(o.outName, 32);
    out += fixed(o.cubeName, 32);
    out += fixed(o.code, 3);
    i32(out, o.settings[3]);
    if (version >= 25) i32(out, o.settings[4]);
    if (version >= 29) i32(out, o.settings[5]);
    if (version >= 134) i32(out, o.hdfsCopies);
    if (version >= 41) {
        i32(out, o.settings[6]);
        text(out, o.text);
    }
    if (version >= 42) i32(out, o.settings[7]);
    if (version == 59 || version == 60) {
        i32(out, static_cast<int32_t>(o.pairs.size()));
        for (const auto& [a, b] : o.pairs) {
            i32(out, a);
            i32(out, b);
        }
    }
    if (version >= 59) i32(out, o.settings[8]);
    // The filter goes in as raw bytes with no length added, so it must already have its stored
    // form. Without one, two zero counts take its place.
    if (version >= 67 && !o.filter.empty()) out += o.filter;
    if (version >= 67 && o.filter.empty()) {
        i32(out, 0);
        i32(out, 0);
    }
    if (version >= 59) i32(out, 0);
    return out;
}

std::string oldOutVarsItem(int32_t version, const std::vector<OldOutVar>& vars, int32_t workSize) {
    std::string out;
    i32(out, static_cast<int32_t>(vars.size()));
    i32(out, workSize);
    for (const OldOutVar& v : vars) {
        text(out, v.name);
        i32(out, v.type);
        // Before 59 a variable is only its name and type, whether described or not.
        if (version < 59) continue;
        if (!v.described) {
            i32(out, 0);
            continue;
        }
        if (version < 172) {
            // From 59 to 171 this 1 marks a description, as the 0 above marks none. From 172 there
            // is no such mark: the first name's length, 33, is what differs from 0.
            i32(out, 1);
            out += fixed(v.names[0], 33);
            out += fixed(v.names[1], 33);
            continue;
        }
        for (const std::string& n : v.names) {
            i32(out, 33);
            out += fixed(n, 33);
        }
        i32(out, v.flag);
        i32(out, v.number);
        i32(out, v.first);
        i32(out, v.second);
    }
    return out;
}

std::string oldMktVarDescsItem(int32_t version, const std::vector<std::pair<std::string, int32_t>>& vars) {
    int32_t numeric = 0;
    // A width of 8 or less counts as numeric. Widths 8, 8 and 32 give a numeric count of 2 and,
    // from 29, a character count of 1. The entries are not sorted here, so the caller must put the
    // numeric ones first.
    for (const auto& v : vars) numeric += v.second <= 8 ? 1 : 0;
    std::string out;
    i32(out, numeric);
    if (numeric >= 1 && version >= 29) i32(out, static_cast<int32_t>(vars.size()) - numeric);
    for (const auto& [name, width] : vars) {
        text(out, name);
        // Only character variables store their width.
        if (width > 8) i32(out, width);
    }
    return out;
}

std::string oldBenchmarkDescsItem(int32_t version, const std::vector<OldBenchmark>& benchmarks) {
    std::string out;
    i32(out, static_cast<int32_t>(benchmarks.size()));
    for (const OldBenchmark& b : benchmarks) {
        out += padded8(b.libref);
        out += padded8(b.engine);
        text(out, b.table);
        text(out, b.options);
        text(out, b.path);
        i32(out, b.first);
        if (version >= 29) i32(out, b.second);
        names(out, b.hierarchies);
    }
    return out;
}

std::string oldHierarchiesItem(int32_t version, const std::vector<OldHierarchy>& hierarchies) {
    std::string out;
    i32(out, static_cast<int32_t>(hierarchies.size()));
    for (const OldHierarchy& h : hierarchies) {
        text(out, h.name);
        names(out, h.levels);
        if (version < 100) continue;
        std::vector<OldTableRef> tables = h.tables;
        // Without a stored count there must be exactly one reference: further tables are dropped,
        // and a hierarchy with none gets an empty one. This works on a copy, so the caller's list
        // is unchanged.
        if (version < 135) tables.resize(1);
        else i32(out, static_cast<int32_t>(tables.size()));
        for (const OldTableRef& t : tables) inputRef(out, version, t);
    }
    return out;
}

std::string oldResultsItem(int32_t version, const std::vector<OldResultSet>& sets) {
    std::string out;
    i32(out, static_cast<int32_t>(sets.size()));
    for (const OldResultSet& r : sets) {
        text(out, r.name);
        f64(out, r.date1);
        if (version >= 29) f64(out, r.date2);
        i32(out, static_cast<int32_t>(r.scenarios.size()));
        if (version >= 41) out.append(reinterpret_cast<const char*>(r.flags), 2);
        if (version >= 170) i32(out, r.cube);
        for (const OldScenario& sc : r.scenarios) {
            text(out, sc.name);
            if (version >= 41) text(out, sc.version);
            i32(out, static_cast<int32_t>(sc.dates.size()));
            if (version >= 175) i32(out, sc.setting);
            for (double d : sc.dates) f64(out, d);
            // The numbers have no count of their own; only that of the dates is stored, so both
            // lists should be equally long.
            for (int32_t n : sc.numbers) i32(out, n);
            std::string interval = sc.interval.substr(0, 64);
            interval.resize(64, ' ');
            out += interval;
        }
    }
    return out;
}

std::string oldHorizonsItem(int32_t version, const OldHorizons& h) {
    std::string out;
    // This one count covers dates, numbers and labels alike, so the three lists should have the
    // same length.
    i32(out, static_cast<int32_t>(h.dates.size()));
    i32(out, 1);
    out.append(71, '\0');
    for (double d : h.dates) f64(out, d);
    for (int32_t n : h.numbers) i32(out, n);
    for (const std::string& l : h.labels) text(out, l);
    text(out, h.text);
    if (version < 131)
        for (int32_t c : h.cubes) i32(out, c);
    return out;
}

namespace {

// Writes the block shared by the cube itself and its sub-cubes. The last two arguments affect only
// the tail: subCube adds the option values, and comparison adds the cube number after them.
void cubeBlock(std::string& out, int32_t version, const OldCubeBlock& b, bool subCube, bool comparison) {
    // Three empty groups of 33 zero bytes and a zero double, 41 bytes each and 123 together.
    for (int t = 0; t < 3; ++t) {
        out.append(33, '\0');
        f64(out, 0);
    }
    out += fixed(b.label, 257);
    i32(out, b.positions);
    i32(out, b.replications);
    i32(out, b.join);
    if (version >= 60) f64(out, b.baseDate);
    if (version >= 131) i32(out, b.horizons);
    if (version >= 61) {
        i32(out, b.method);
        i32(out, b.nameCount);
        // At 73 and at 100 to 102 the entries below follow without this count, leaving nameCount
        // as the only number ahead of them; there it should equal the size of rfNames.
        if (version >= 74 && (version < 100 || version > 102)) i32(out, static_cast<int32_t>(b.rfNames.size()));
        if (version >= 73)
            for (const std::string& n : b.rfNames) {
                // Each entry takes 33 + 1 + 20 = 54 bytes.
                out += fixed(n, 33);
                out += '\1';
                out.append(20, '\0');
            }
    }
    if (version >= 69) {
        i32(out, static_cast<int32_t>(b.matrices.size()));
        for (const OldPmx& m : b.matrices) {
            out += fixed(m.name, 33);
            out += fixed(m.table, 33);
            const int64_t len = static_cast<int64_t>(m.table.size());
            out.append(reinterpret_cast<const char*>(&len), 8);
            out += padded8(m.engine);
            out += padded8(m.libref);
            text(out, m.path);
            text(out, m.options);
            i32(out, m.setting);
            if (version >= 70) i32(out, m.width);
            names(out, m.first);
            names(out, m.second);
        }
    }
    if (version >= 71) {
        // The stored length includes the closing zero: "ABC" is stored as 4 and four bytes, and an
        // empty text as 1 and one zero. The cube name below follows the same rule.
        i32(out, static_cast<int32_t>(b.analysis.size()) + 1);
        out += b.analysis;
        out += '\0';
        out.append(reinterpret_cast<const char*>(b.settings), sizeof b.settings);
        f64(out, b.extra[0]);
        f64(out, b.extra[1]);
    }
    if (version >= 136) i32(out, b.gridVersion);
    i32(out, static_cast<int32_t>(b.cubeName.size()) + 1);
    out += b.cubeName;
    out += '\0';
    if (!subCube) return;
    i32(out, b.setting4);
    f64(out, b.asOf);
    i32(out, b.setting2);
    i32(out, b.setting1);
    if (comparison) i32(out, b.cubeNumber);
}

}  // namespace

std::string oldCubeInfoItem(int32_t version, const OldCubeInfo& c) {
    std::string out;
    const bool comparison = c.own.join == 2;
    cubeBlock(out, version, c.own, false, comparison);
    // Version 40 stores no reference list, 41 to 58 the first, and 59 onwards both, each with its
    // own count.
    const int32_t lists = version >= 59 ? 2 : (version >= 41 ? 1 : 0);
    for (int32_t l = 0; l < lists; ++l) {
        const std::vector<OldTableRef>& refs = l == 0 ? c.first : c.second;
        i32(out, static_cast<int32_t>(refs.size()));
        for (const OldTableRef& t : refs) inputRef(out, version, t);
    }
    i32(out, static_cast<int32_t>(c.named.size()));
    // Without sub-cubes the item ends at the zero count, and the check value is not stored either.
    if (c.named.empty()) return out;
    // A comparison join stores the number of sub-cubes twice in a row.
    if (comparison) i32(out, static_cast<int32_t>(c.named.size()));
    for (const OldCubeBlock& b : c.named) cubeBlock(out, version, b, true, comparison);
    i32(out, c.checkValue);
    return out;
}

}  // namespace qovt
