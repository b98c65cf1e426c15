/*
** Cube descriptor items in the layout of a given version (see oldlayout.h).
*/
#include "oldlayout.h"

namespace qovt {

namespace {

constexpr int32_t kFirstMarkedVersion = 130;
constexpr int32_t kProtocol = 502;
constexpr int32_t kUnfinished = 128;
constexpr int32_t kUiFlagFrom = 59;
constexpr int32_t kUiColumnsFrom = 132;
constexpr int32_t kCfDatesImpliedFrom = 138;
constexpr int32_t kAllBuckets = 3;

void i32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void f64(std::string& out, double v) { out.append(reinterpret_cast<const char*>(&v), 8); }
void text(std::string& out, const std::string& s) {
    i32(out, static_cast<int32_t>(s.size()));
    out += s;
}
void names(std::string& out, const std::vector<std::string>& list) {
    i32(out, static_cast<int32_t>(list.size()));
    for (const std::string& n : list) text(out, n);
}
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

}  // namespace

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
        if (set.kind != kAllBuckets) continue;
        for (const OldCfLeg& leg : set.legs)
            for (const OldCfBucket& b : leg.buckets) text(out, b.second);
    }
    return out;
}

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
    const bool fixed = version < 74 || version == 100 || version == 101;
    const size_t files = version < 59 ? 8 : 9;
    std::string out;
    const auto put = [&](const std::string& s) {
        if (!fixed) return text(out, s);
        std::string field = s.substr(0, 511);
        field.resize(512, '\0');
        out += field;
    };
    put(m.name);
    for (size_t f = 0; f < files; ++f) put(m.files[f]);
    if (join) i32(out, cubeIndex);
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

}  // namespace qovt
