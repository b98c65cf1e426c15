/*
** Fixture of the query loop's tests: the grid client's fixture with class
** variables, output variables and a query chain in the state record, the
** scripted General's side of a query (what it reads of a record, the rows
** it writes), and recording writers in place of the result tables.
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/query/twvqueryloop.h"
#include "client/tables/twvtables.h"
#include "support/skmem.h"

namespace qtest {

inline constexpr int32_t kGroup = TWV_MSG_GROUP;

inline double miss() { return skmissv_struct[SKMISS_STANDARD]; }

/* One writer call as recorded. */
struct Call {
    std::string table;            /* "SIMSTAT", "SUMMARY", ... */
    int32_t outVar = -1;
    int32_t phase = 0;
    std::vector<double> record;   /* the statistics, summary or density record */
    std::vector<int32_t> levels;  /* key-set flags */
    std::string classText;        /* the class-variable columns */
    std::vector<double> values;   /* a value row's buffer */
};
inline std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
}
inline std::string classTextOf(RGRDStr* s) {
    const RgrdClassVars& cv = s->classVars;
    return cv.valueText != nullptr ? std::string(cv.valueText, static_cast<size_t>(cv.valueTextLength)) : std::string();
}
inline std::vector<int32_t> levelsOf(RGRDStr* s, const int32_t* l) {
    const int32_t n = s->classVars.keyCount;
    return l != nullptr ? std::vector<int32_t>(l, l + n) : std::vector<int32_t>();
}

/* Recording writers: each call appended to calls(). */
inline const TwvQueryWriters kRecording = {
    /* simStat */
    [](RGRDStr* s, const OSTREL_HEADERROW* row, const int32_t* levels, const double*, const double* stats,
       const double*) {
        calls().push_back({"SIMSTAT", row->outVar, 0, std::vector<double>(stats, stats + TWV_STAT_ROW),
                           levelsOf(s, levels), classTextOf(s), {}});
    },
    /* simStatTrans */
    [](RGRDStr* s, const OSTREL_HEADERROW* row, const int32_t* levels, const double*, const double*, int32_t phase) {
        calls().push_back({"SIMSTATTRANS", row->outVar, phase, {}, levelsOf(s, levels), classTextOf(s), {}});
    },
    /* expMeas */
    [](RGRDStr* s, const OSTREL_HEADERROW* row, const int32_t* levels, const CrossClass*, const double*,
       const double* stats) {
        Call c{"EXPMEAS", row->outVar, 0, std::vector<double>(stats, stats + TWV_STAT_ROW), {}, classTextOf(s), {}};
        c.levels = levelsOf(s, levels);
        calls().push_back(c);
    },
    /* summary */
    [](RGRDStr* s, const int32_t* levels, const CrossClass*, const double*, const double*, const double* summary,
       double) {
        calls().push_back({"SUMMARY", -1, 0, std::vector<double>(summary, summary + TWV_SUMMARY_SLOTS),
                           levelsOf(s, levels), classTextOf(s), {}});
    },
    /* baseCells */
    [](RGRDStr* s, const OSTREL_VALUEROW* row, const CrossClass*) {
        calls().push_back({"BASECELL", row->header.outVar, 0, {}, {}, classTextOf(s), {}});
    },
    /* instVals */
    nullptr,
    /* simVal */
    [](RGRDStr* s, const OSTREL_VALUEROW* row, const CrossClass*) {
        const TwvQueryLoopState& q = *s->queryLoop;
        Call c{"SIMVAL", row->header.outVar, 0, {}, {}, classTextOf(s), {}};
        for (int32_t v = 0; v < q.valueCount; ++v)
            c.values.insert(c.values.end(), q.values[v], q.values[v] + q.valueLength);
        calls().push_back(c);
    },
    /* scen */
    nullptr,
    /* simDens */
    [](RGRDStr* s, const TwvDensityRow* row, const CrossClass*, const double*, const double* density, double) {
        calls().push_back({"SIMDENS", row->row.header.outVar, 0,
                           std::vector<double>(density, density + TWV_DENSITY_SLOTS), {}, classTextOf(s), {}});
    },
    /* simRfim */
    [](RGRDStr* s, const TwvRfimRow* row, const CrossClass*, const double*, const TwvRfStats* st) {
        Call c{"SIMRFIM", row->header.outVar, 0, {st->simTime, st->resultNumber}, {}, classTextOf(s), {}};
        c.values.assign(row->importance, row->importance + row->ranked);
        calls().push_back(c);
    },
    /* laidOut */
    nullptr,
    /* close */
    [](RGRDStr* s, int32_t slot, int32_t, int32_t) {
        calls().push_back({"CLOSE", slot, 0, {}, {}, {}, {}});
        s->openOutputTables[slot] = nullptr;
    },
    /* sort */
    nullptr,
    /* closeNoNotes */
    [](RGRDStr* s, int32_t slot) {
        calls().push_back({"CLOSENONOTES", slot, 0, {}, {}, {}, {}});
        s->openOutputTables[slot] = nullptr;
    },
    /* colInfo: numeric rows' columns and four doubles; character rows' columns and counts, then the count pairs; the texts */
    [](RGRDStr* s, int32_t characters, int32_t numerics, const OSTREL_COLINFO_CHAR* chr, const OSTREL_COLINFO_DBL* dbl,
       const uint8_t* texts, const int32_t* counts) {
        Call c{"PORTCOLINFO", numerics, characters, {}, {}, {}, {}};
        const TwvGlobalColumns& g = s->gridClient.columns.global;
        int32_t values = 0;
        size_t bytes = 0;
        for (int32_t i = 0; i < numerics; ++i)
            c.record.insert(c.record.end(), {double(dbl[i].column), dbl[i].instMin, dbl[i].instMax, dbl[i].overallMin, dbl[i].overallMax});
        for (int32_t i = 0; i < characters; ++i) {
            c.levels.insert(c.levels.end(), {chr[i].column, chr[i].valueCount});
            values += chr[i].valueCount;
            bytes += static_cast<size_t>(chr[i].valueCount) * static_cast<size_t>(g.info[chr[i].column]->attr[0]);
        }
        if (counts != nullptr) c.levels.insert(c.levels.end(), counts, counts + 2 * values);
        if (texts != nullptr) c.classText.assign(reinterpret_cast<const char*>(texts), bytes);
        calls().push_back(c);
    },
    /* details: the rows, their kinds, the numeric columns' values in column order, the character columns' texts */
    [](RGRDStr* s, int32_t rows, const uint8_t* const* columns, const int32_t* kinds) {
        Call c{"DETAILS", rows, 0, {}, std::vector<int32_t>(kinds, kinds + rows), {}, {}};
        const TwvGlobalColumns& g = s->gridClient.columns.global;
        for (int32_t k = 0; k < g.count; ++k) {
            if (g.info[k]->kind != 0) {
                const auto* d = reinterpret_cast<const double*>(columns[k]);
                c.record.insert(c.record.end(), d, d + rows);
            } else {
                c.classText.append(reinterpret_cast<const char*>(columns[k]), static_cast<size_t>(rows * g.info[k]->attr[0]));
            }
        }
        calls().push_back(c);
    },
    /* sens: its type as the text, the factor of a cross-gamma row (-1 none), NInst, the row's values */
    [](RGRDStr* s, const TwvSensRow* row, const CrossClass*) {
        calls().push_back({"SENS", row->factor, 0, {row->nInst}, {}, std::string(row->type, 5),
                           std::vector<double>(row->values, row->values + row->count + 1)});
        (void)s;
    },
    /* dvar: the statistics record, the levels and the row's risk-factor values */
    [](RGRDStr* s, const OSTREL_HEADERROW* row, const int32_t* levels, const double*, const double* stats,
       const double* rf) {
        const int32_t n = twvTableWork(s)->dvarCount;
        calls().push_back({"DVAR", row->outVar, 0, std::vector<double>(stats, stats + TWV_STAT_ROW),
                           levelsOf(s, levels), classTextOf(s),
                           rf != nullptr && n > 0 ? std::vector<double>(rf, rf + n) : std::vector<double>()});
    },
    /* quads: the rows and their kinds */
    [](RGRDStr*, int32_t rows, const uint8_t* const*, const int32_t* kinds) {
        calls().push_back({"QUADS", rows, 0, {}, std::vector<int32_t>(kinds, kinds + rows), {}, {}});
    },
};

/* Bytes of a record as script hex. */
template <typename T>
std::string hexRec(const T& v) {
    return hexOf(std::string(reinterpret_cast<const char*>(&v), sizeof v));
}
inline std::string hexDoubles(const std::vector<double>& v) {
    return hexOf(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 8));
}
inline std::string writeBytes(const std::string& hex) {
    return "write bytes " + std::to_string(hex.size() / 2) + " " + hex + "\n";
}

/* A statistics row: its header and the 38 built-in statistics. */
struct StatRow {
    OSTREL_HEADERROW h{};
    double s[STATS_BUILTIN] = {};
};
static_assert(sizeof(StatRow) == 384);

/* Output-variable type words. */
inline constexpr uint32_t kValueType = 0x0A008003u;     /* VALUE, code 3 */
inline constexpr uint32_t kPlType = 0x12148005u;        /* PL, code 5 */
inline constexpr uint32_t kExposureType = 0x08088006u;  /* EXPOSURE */
inline constexpr uint32_t kCollateralType = 0x08208009u;/* COLLATERALVALUE */
inline constexpr uint32_t kAdjExposureType = 0x08088010u; /* _ADJEXPOSURE_ */

struct OutVar {
    const char* name;
    uint32_t type;
};

class QueryLoopFixture : public GridClientTest {
protected:
    std::vector<std::string> names;
    std::vector<char*> nameRefs;
    std::vector<int32_t> lengths;
    std::vector<uint32_t> types;
    std::vector<char> nameBuffer, labelBuffer;
    std::vector<NameInfo> keys;
    std::vector<TwvCrossClassVar> crossVars;
    std::vector<TwvCrossClassVar*> crossRefs;
    int32_t marker = 0;

    void SetUp() override {
        GridClientTest::SetUp();
        calls().clear();
        twvQueryLoopState(state.get())->writers = &kRecording;
        state->querySession.alpha = 0.05;
        state->runInfo.numReplications = 1000;
        state->priceSetup.positionCount = 40;
        state->gridClient.items.cube.horizonCount = 1;
        state->options.baseDate = 23741.0;
    }

    /* Class variables: name and length, 0 for numeric. */
    void classVars(const std::vector<std::pair<const char*, int32_t>>& vars) {
        keys.assign(vars.size(), NameInfo{});
        crossVars.assign(vars.size(), TwvCrossClassVar{});
        crossRefs.clear();
        for (size_t k = 0; k < vars.size(); ++k) {
            std::memcpy(keys[k].name, vars[k].first, strnlen(vars[k].first, 32));
            const bool numeric = vars[k].second == 0;
            keys[k].kind = numeric ? TWV_NAMEINFO_NUMERIC : TWV_NAMEINFO_CHAR;
            keys[k].attr[0] = numeric ? 8 : (vars[k].second + 7) / 8 * 8;
            crossVars[k].name = vars[k].first;
            crossVars[k].nameLength = static_cast<int16_t>(std::strlen(vars[k].first));
            crossVars[k].length = numeric ? 8 : vars[k].second;
            crossVars[k].kind = numeric ? 1 : 2;
        }
        for (auto& c : crossVars) crossRefs.push_back(&c);
        RgrdClassVars& cv = state->classVars;
        cv.keyCount = cv.crossCount = static_cast<int32_t>(vars.size());
        cv.keyNameInfo = keys.data();
        cv.crossVars = crossRefs.data();
    }

    void outVars(const std::vector<OutVar>& vars) {
        names.clear();
        for (const OutVar& v : vars) names.emplace_back(v.name);
        nameRefs.clear();
        lengths.clear();
        types.clear();
        for (size_t i = 0; i < vars.size(); ++i) {
            nameRefs.push_back(names[i].data());
            lengths.push_back(static_cast<int32_t>(names[i].size()));
            types.push_back(vars[i].type);
        }
        TwvOutVarSet& o = state->outVars;
        o.maxNameLength = 0;
        for (const int32_t n : lengths) o.maxNameLength = n > o.maxNameLength ? n : o.maxNameLength;
        o.maxLabelLength = 40;
        nameBuffer.assign(static_cast<size_t>(o.maxNameLength), ' ');
        labelBuffer.assign(static_cast<size_t>(o.maxLabelLength), ' ');
        o.nameBuffer = nameBuffer.data();
        o.labelBuffer = labelBuffer.data();
        o.outVarCount = static_cast<int32_t>(vars.size());
        o.outVarStrings = nameRefs.data();
        o.outVarLengths = lengths.data();
        o.outVarTypes = types.data();
        checkMitigationVars(state.get());
    }

    void open(int32_t slot) { state->openOutputTables[slot] = &marker; }

    /* A record of the current chain with the given flags, chain position and label. */
    CrossClass* record(const std::vector<int32_t>& flags, int32_t chainPos = TWV_CHAIN_ONLY, const char* label = nullptr) {
        CrossClass* r = TwvInitCrossClass(state.get(), nullptr, nullptr, nullptr);
        EXPECT_NE(r, nullptr);
        for (size_t k = 0; k < flags.size(); ++k) r->keyFlags[k] = flags[k];
        r->chainPos = chainPos;
        r->stmtLabel = label;
        twvQueryAppend(state.get(), r);
        return r;
    }

    /* What the General reads of one record: 120 and the record, the flags, each class variable's value. */
    std::string readsRecord(bool density = false) const {
        std::string s = "read i32 120\nskip 120\nread i32 " + std::to_string(keys.size()) + "\n";
        for (size_t k = 0; k < keys.size(); ++k) s += "read i32 any\n";
        for (const NameInfo& k : keys) s += k.kind == TWV_NAMEINFO_NUMERIC ? "read i32 -8\nskip 8\n" : "read i32 0\n";
        if (density) s += "skip 24\n";
        return s;
    }
    /* What the General reads of a record whose class variables carry flags (values not given). */
    std::string readsRecordWith(const std::vector<int32_t>& flags) const {
        std::string s = "read i32 120\nskip 120\nread i32 " + std::to_string(keys.size()) + "\n";
        for (const int32_t f : flags) s += "read i32 " + std::to_string(f) + "\n";
        for (const NameInfo& k : keys) s += k.kind == TWV_NAMEINFO_NUMERIC ? "read i32 -8\nskip 8\n" : "read i32 0\n";
        return s;
    }
    /* The bytes of the batch's options as the client writes them now. */
    std::string readsOptions() {
        WriteRecorder w;
        QovGridChannel* const keep = state->gridChannel;
        state->gridChannel = &w.rec;
        TwvQuerySendOptions(state.get());
        state->gridChannel = keep;
        const std::string b = w.bytes();
        return b.empty() ? std::string() : "read bytes " + std::to_string(b.size()) + " " + hexOf(b) + "\n";
    }
    static std::string journal() { return "journal begin\njournal end\n"; }
    /* The opening of an answer with rows. */
    static std::string rowsFollow(int32_t n) { return "write i32 8809\n" + journal() + "write i32 " + std::to_string(n) + "\n"; }
    /* A key part of the given bytes (doubles of numeric keys appended by the caller). */
    static std::string keyPart(const std::string& bytes) {
        return "write i32 " + std::to_string(bytes.size()) + "\n" + (bytes.empty() ? "" : writeBytes(hexOf(bytes)));
    }

    /* Run body as a step of the host: its exit code, 0 when it returned. */
    int32_t step(const std::function<void()>& body) {
        const int32_t rc = qovt::runAsStep(body);
        return rc == -1 ? 0 : rc;
    }

    std::vector<Call> callsOf(const std::string& table) const {
        std::vector<Call> out;
        for (const Call& c : calls())
            if (c.table == table) out.push_back(c);
        return out;
    }
};

}  // namespace qtest
