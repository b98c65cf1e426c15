/*
** Fixture of the result tables' tests: the grid client's fixture (session,
** state record, pool, scripted General) with WORK tables opened into output
** slots, and readers of what a table holds: its column descriptions and its
** rows as raw bytes, so numbers are compared bit for bit.
*/
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"

/* One column as the host describes it. */
struct ColumnDump {
    std::string name, label, format;
    int32_t type, length, width, decimals, defaultFormat, offset;
};

inline std::string textOf(const char* p, int32_t n) { return p != nullptr && n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string(); }

/* WORK.member opened in mode (XO_MODE_*), or null. */
inline XoTable* openWork(const char* member, int32_t mode) {
    const XoOpenBlock ob = workOpenBlock(member, mode);
    XoTable* t = nullptr;
    return xoopen(&t, &ob) == XO_OK ? t : nullptr;
}
inline XoTable* openWorkOutput(const char* member) { return openWork(member, XO_MODE_OUTPUT); }
inline XoTable* openWorkInput(const char* member) { return openWork(member, XO_MODE_READ); }

/* What WORK.member holds: its columns and each row's host record. */
struct TableDump {
    bool exists = false;
    std::vector<ColumnDump> columns;
    std::vector<std::string> rows;

    int32_t column(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == name) return static_cast<int32_t>(i);
        return -1;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const ColumnDump& c : columns) out.push_back(c.name);
        return out;
    }
    /* The 8 bytes of numeric column name in row r as a bit pattern. */
    uint64_t bits(size_t r, const std::string& name) const {
        const ColumnDump& c = columns.at(static_cast<size_t>(column(name)));
        uint64_t v = 0;
        std::memcpy(&v, rows.at(r).data() + c.offset, 8);
        return v;
    }
    double number(size_t r, const std::string& name) const {
        const uint64_t b = bits(r, name);
        double v;
        std::memcpy(&v, &b, 8);
        return v;
    }
    std::string text(size_t r, const std::string& name) const {
        const ColumnDump& c = columns.at(static_cast<size_t>(column(name)));
        return rows.at(r).substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
    }
};

inline TableDump dumpWork(const char* member) {
    TableDump d;
    XoTable* t = openWorkInput(member);
    if (t == nullptr) return d;
    d.exists = true;
    int32_t n = 0;
    xvallvr(t, &n);
    for (int32_t i = 1; i <= n; ++i) {
        XoVarDesc v{};
        xvname(t, i, &v);
        d.columns.push_back({textOf(v.name, v.nameLen), textOf(v.label, v.labelLen), textOf(v.format, v.formatLen),
                             v.type, v.length, v.formatWidth, v.formatDecimals, v.defaultFormat, v.offset});
    }
    while (xybyget(t) == XO_OK)
        d.rows.emplace_back(reinterpret_cast<const char*>(t->record), static_cast<size_t>(t->recordLength));
    xoclose(t, 0);
    return d;
}

/* One line per column: name|label|type|length|format|width|decimals|flag. */
inline std::string describe(const TableDump& d) {
    std::ostringstream o;
    for (const ColumnDump& c : d.columns)
        o << c.name << '|' << c.label << '|' << c.type << '|' << c.length << '|' << c.format << '|' << c.width << '|'
          << c.decimals << '|' << c.defaultFormat << '\n';
    return o.str();
}

inline double bitsAsDouble(uint64_t b) {
    double v;
    std::memcpy(&v, &b, 8);
    return v;
}

/* True when the host printed message 975/number with the arguments given. */
inline bool printed(int32_t number, const std::string& args) {
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == 975 && m.number == number && m.args == args) return true;
    return false;
}

inline constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
inline constexpr uint64_t kSpecialSBits = 0xFFFFEB0000000000ull;

class TablesTest : public GridClientTest {
protected:
    /* Class variables of the run: name, numeric or character length, label; all selected in order. */
    struct ClassVar {
        std::string name;
        int32_t length;          /* 0 numeric */
        std::string label;
    };
    std::vector<ClassVar> classVarDefs;
    std::vector<NameInfo> keyInfo;
    std::vector<TwvCrossClassVar> crossRecs;
    std::vector<TwvCrossClassVar*> crossPtrs;
    std::vector<int32_t> selection;
    std::vector<double> classNumbers;

    void setClassVars(const std::vector<ClassVar>& vars, std::vector<int32_t> selected) {
        classVarDefs = vars;
        keyInfo.assign(vars.size(), NameInfo{});
        crossRecs.assign(vars.size(), TwvCrossClassVar{});
        crossPtrs.clear();
        for (size_t i = 0; i < vars.size(); ++i) {
            std::memcpy(keyInfo[i].name, classVarDefs[i].name.data(), classVarDefs[i].name.size());
            keyInfo[i].kind = vars[i].length == 0 ? 1 : 0;
            keyInfo[i].attr[0] = vars[i].length == 0 ? 8 : vars[i].length;
            TwvCrossClassVar& c = crossRecs[i];
            c.name = classVarDefs[i].name.c_str();
            c.nameLength = static_cast<int16_t>(classVarDefs[i].name.size());
            c.label = classVarDefs[i].label.c_str();
            c.labelLength = static_cast<int16_t>(classVarDefs[i].label.size());
            c.length = vars[i].length == 0 ? 8 : vars[i].length;
            c.kind = vars[i].length == 0 ? 1 : 2;
        }
        for (auto& c : crossRecs) crossPtrs.push_back(&c);
        selection = std::move(selected);
        classNumbers.assign(vars.size() + 1, 0.0);
        RgrdClassVars& cv = state->classVars;
        cv.keyNameInfo = keyInfo.data();
        cv.keyCount = static_cast<int32_t>(vars.size());
        cv.crossVars = crossPtrs.data();
        cv.crossCount = static_cast<int32_t>(vars.size());
        cv.selection = selection.data();
        cv.selectedCount = static_cast<int32_t>(selection.size());
        cv.valueText = nullptr;
    }

    /* Output variables of the run: name and type word; the mitigation places found by name. */
    struct OutVarDef {
        const char* name;
        uint32_t type;
    };
    std::vector<std::string> outVarNames;
    std::vector<char*> outVarNameRefs;
    std::vector<int32_t> outVarLengths;
    std::vector<uint32_t> outVarTypes;

    void setOutVars(const std::vector<OutVarDef>& defs) {
        outVarNames.clear();
        outVarNameRefs.clear();
        outVarLengths.clear();
        outVarTypes.clear();
        for (const OutVarDef& d : defs) outVarNames.emplace_back(d.name);
        for (size_t i = 0; i < defs.size(); ++i) {
            outVarNameRefs.push_back(outVarNames[i].data());
            outVarLengths.push_back(static_cast<int32_t>(outVarNames[i].size()));
            outVarTypes.push_back(defs[i].type);
        }
        TwvOutVarSet& o = state->outVars;
        o.outVarCount = static_cast<int32_t>(defs.size());
        o.outVarStrings = outVarNameRefs.data();
        o.outVarLengths = outVarLengths.data();
        o.outVarTypes = outVarTypes.data();
        checkMitigationVars(state.get());
    }

    /* Open WORK.member into slot. */
    void openSlot(int32_t slot, const char* member) {
        void** h = twvSlotHandle(state.get(), slot);
        ASSERT_NE(h, nullptr);
        *h = openWorkOutput(member);
        ASSERT_NE(*h, nullptr);
    }
    /* Close the slot as the end of the run does. */
    void closeSlot(int32_t slot) {
        void** h = twvSlotHandle(state.get(), slot);
        if (h != nullptr && *h != nullptr) TwvCloseDataset(state.get(), slot, 1, 1);
    }
};
