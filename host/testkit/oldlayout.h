/*
** Writers of cube descriptor items in the layout of a given descriptor
** version, for tests of the readers of older descriptors: one function per
** object kind, taking the version and the values in plain form, returning
** the item's bytes (native little-endian, texts as int32 length and bytes).
** At the current version each gives the bytes the client writes.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qovt {

/* The "Version" item: before 130 the version and the cube type; from 130 also the protocol and both marks. */
std::string oldVersionItem(int32_t version, int32_t cubeType);

/* The values of a "UIDefaults" item. */
struct OldUiDefaults {
    std::vector<int32_t> horizons;
    std::vector<std::string> outVars, classVars, stats, columns;
    int32_t flag = 0;   /* stored from version 59 */
    int32_t number = 0; /* stored with the columns from version 132 */
};
std::string oldUiDefaultsItem(int32_t version, const OldUiDefaults& u);

/* One bucket of a cash-flow leg: its name, its dates (text and value), and its second name (set kind 3). */
struct OldCfBucket {
    std::string name;
    std::vector<std::pair<std::string, double>> dates;
    std::string second;
};
struct OldCfLeg {
    std::string name;
    std::vector<OldCfBucket> buckets;
};
struct OldCfSet {
    std::vector<OldCfLeg> legs;
    int32_t kind = 0;
};
/*
** A "CFDates" item of sets (one per sub-cube of a comparison join, else
** one). Before version 138 each set starts with the number of dates per
** bucket, that of the first bucket found (0 without buckets).
*/
std::string oldCfDatesItem(int32_t version, const std::vector<OldCfSet>& sets);

/* A "Compvars" item: the first list, then the second list (every version alike). */
std::string oldCompvarsItem(int32_t version, int32_t firstCount, const std::vector<std::string>& first,
                            int32_t secondCount, const std::vector<std::string>& second);

/* An "EconomicData" item (every version alike): the 8-byte fields are blank-padded. */
struct OldEconData {
    int32_t open = 1;
    std::string libref, engine, table, options, path;
};
std::string oldEconDataItem(int32_t version, const OldEconData& e);

/* The values of a node item ("Machine<node>"). */
struct OldMachine {
    std::string name;
    std::string files[9];
    int64_t sizes[9] = {};
    int32_t baseCells = 0;
    std::string hdfsInitial, hdfsSecondary;
    int32_t copies = 0;
    std::string hdfsStates;
};
/*
** A node item: before 74 and at 100 and 101 every text a fixed 512-byte
** field, else counted; before 59 eight files and sizes; before 25 no second
** HDFS file nor states file. The join form adds the cube index after the files.
*/
std::string oldMachineItem(int32_t version, const OldMachine& m, bool join = false, int32_t cubeIndex = 0);

/* One name-info entry: the name, the kind byte and the values 1, 2 and 4. */
struct OldNameInfo {
    std::string name;
    uint8_t kind = 0;
    int32_t values[3] = {};
};
/* The bytes of entries as one item (version 41 on) or, for an older version, of entry i alone. */
std::string oldNameInfoItem(int32_t version, const std::vector<OldNameInfo>& entries, size_t i = 0);

/* The values of a "Statistics" item: the two lists, and the restricted statistics (from version 59). */
struct OldRestriction {
    std::string stat;
    std::vector<std::string> outVars;
    std::vector<int32_t> horizons;
};
struct OldStatistics {
    std::vector<std::string> first, second;
    std::vector<OldRestriction> restricted;
};
std::string oldStatisticsItem(int32_t version, const OldStatistics& s);

/* One schema of a "SchemaDescs" item: the cube index is stored from version 68. */
struct OldSchema {
    std::string name;
    int32_t key = 0, cube = 0;
    std::string libref, engine, table, options, path;
};
std::string oldSchemaDescsItem(int32_t version, const std::vector<OldSchema>& schemas);

/*
** The values of an "Options" item after its 672-byte block (given as
** bytes; its int32 at byte 52, when not 0, is stored again as "%dc").
** By version: setting 4 from 25, 5 from 29, 6 and the text from 41, 7 from
** 42, the pairs in 59 and 60 only, 8 from 59, the HDFS copies from 134,
** the filter from 67 (two zero counts without one), the sub-cube count from 59.
*/
struct OldOptions {
    std::string block;
    int32_t settings[9] = {}; /* [1] to [8] */
    std::string outName, cubeName, code;
    int32_t hdfsCopies = 0;
    std::string text;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::string filter; /* the cross-class filter's field as stored, from 67; empty: none */
};
std::string oldOptionsItem(int32_t version, const OldOptions& o);

/* One output variable: its name and type and, when described, its element description. */
struct OldOutVar {
    std::string name;
    int32_t type = 0;
    bool described = false;
    std::string names[3];
    int32_t flag = 0, number = 0, first = 0, second = 0;
};
/* An "OutVars" list: no descriptions before 59; before 172 a description is its first two names. */
std::string oldOutVarsItem(int32_t version, const std::vector<OldOutVar>& vars, int32_t workSize = 0);

/* A "MktVarDescs" item of names and widths (numeric ones first): no character count before 29. */
std::string oldMktVarDescsItem(int32_t version, const std::vector<std::pair<std::string, int32_t>>& vars);

/* One benchmark table: its second setting is stored from version 29. */
struct OldBenchmark {
    std::string libref, engine, table, options, path;
    int32_t first = 0, second = 0;
    std::vector<std::string> hierarchies;
};
std::string oldBenchmarkDescsItem(int32_t version, const std::vector<OldBenchmark>& benchmarks);

/* One hierarchy: tables from version 100, before 135 exactly the first without a count. */
struct OldTableRef {
    std::string libref, table, engine, path, options;
};
struct OldHierarchy {
    std::string name;
    std::vector<std::string> levels;
    std::vector<OldTableRef> tables;
};
std::string oldHierarchiesItem(int32_t version, const std::vector<OldHierarchy>& hierarchies);

/* A "Results" item: second date from 29, flags and scenario versions from 41, cube from 170, setting from 175. */
struct OldScenario {
    std::string name, version;
    int32_t setting = 0;
    std::vector<double> dates;
    std::vector<int32_t> numbers;
    std::string interval;
};
struct OldResultSet {
    std::string name;
    double date1 = 0, date2 = 0;
    uint8_t flags[2] = {};
    int32_t cube = 0;
    std::vector<OldScenario> scenarios;
};
std::string oldResultsItem(int32_t version, const std::vector<OldResultSet>& sets);

/*
** A "Horizons" item of one zero interval record: the count, dates, numbers,
** labels and text; before 131 a comparison join's item then names each
** horizon's sub-cube (cubes, left empty for other cubes).
*/
struct OldHorizons {
    std::vector<double> dates;
    std::vector<int32_t> numbers;
    std::vector<std::string> labels;
    std::string text;
    std::vector<int32_t> cubes;
};
std::string oldHorizonsItem(int32_t version, const OldHorizons& h);

/* One parameter-matrix table of a cube information block: its name width is stored from version 70. */
struct OldPmx {
    std::string name, table, engine, libref, path, options;
    int32_t setting = 0, width = 32;
    std::vector<std::string> first, second;
};
/*
** A cube information block (the cube's own or a sub-cube's): base date
** from 60, method and risk-factor names from 61 (entries from 73, their
** count apart from 74 but not in 100 to 102), matrices from 69, analysis,
** settings and doubles from 71, horizons from 131, grid version from 136.
** A sub-cube block adds its four option values (and, when asked, its
** logical cube number).
*/
struct OldCubeBlock {
    std::string label;
    int32_t positions = 0, replications = 0, join = 0;
    double baseDate = 0;
    int32_t horizons = 0, method = 0, nameCount = 0;
    std::vector<std::string> rfNames;
    std::vector<OldPmx> matrices;
    std::string analysis;
    int32_t settings[12] = {};
    double extra[2] = {};
    int32_t gridVersion = 113;
    std::string cubeName;
    int32_t setting4 = 0, setting2 = 0, setting1 = 0;
    double asOf = 0;
    int32_t cubeNumber = 0;
};
/* A "CubeInfo" item: references none before 41, one list of the older form before 59, then two lists. */
struct OldCubeInfo {
    OldCubeBlock own;
    std::vector<OldTableRef> first, second;
    std::vector<OldCubeBlock> named;
    int32_t checkValue = 0;
};
std::string oldCubeInfoItem(int32_t version, const OldCubeInfo& c);

}  // namespace qovt
