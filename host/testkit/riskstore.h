/*
** Test writers of exported risk stores: RiskMetadata and RiskData item
** stores built member by member, field by field for a chosen export
** version, written through qoveitem to a file or an image, with a chosen
** representation code. Tests of the loader and the runtime read them.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qov/hostapi.h"

namespace qovt {

/* ------------------------------------------------------------ Bytes */

/*
** The bytes of one item, written in a representation: codes 1 and 2 are
** little-endian, 3 big-endian (numbers byte-swapped, texts as they are).
*/
struct ItemWriter {
    int32_t rep = 1;
    std::vector<uint8_t> bytes;

    explicit ItemWriter(int32_t representation = 1) : rep(representation) {}
    ItemWriter& i32(int32_t v);
    ItemWriter& i64(int64_t v);
    ItemWriter& f64(double v);
    ItemWriter& byte(uint8_t v);
    /* Text bytes as they are, no length, no terminator. */
    ItemWriter& raw(const std::string& t);
    /* int32 length L and L bytes (nothing more when t is empty: L = 0). */
    ItemWriter& lenText(const std::string& t);
    /* t cut or zero-padded to width bytes. */
    ItemWriter& fixed(const std::string& t, size_t width);
};

/* A sub-store or item of a store tree; children in creation order. */
struct StoreNode {
    std::wstring name;
    bool isStore = true;
    std::vector<uint8_t> bytes;                 /* items */
    std::vector<StoreNode> children;            /* sub-stores */

    StoreNode& store(const std::wstring& childName);
    StoreNode& item(const std::wstring& childName, const ItemWriter& w);
    StoreNode& item(const std::wstring& childName, const std::vector<uint8_t>& b);
};

/*
** Writes the tree as a store file at path with qoveitem of kernel h, then
** gives the file the representation code rep. False when it cannot.
*/
bool writeStore(QOVHandle* h, const StoreNode& root, const std::string& path, int32_t rep = 1);
/* The bytes of the store file of the tree (an image), empty on failure. */
std::vector<uint8_t> storeImage(QOVHandle* h, const StoreNode& root, int32_t rep = 1);

/* ------------------------------------------------ RiskMetadata members */

/* VERSION_INFO. */
struct VersionDesc {
    int32_t version = 131;
    int32_t encoding = 1;
    std::string library = "ENVLIB";             /* 8 bytes */
    std::string text1, text2, text3;            /* from version 59 */
};
ItemWriter writeVersionInfo(const VersionDesc& d, int32_t rep = 1);

/* One ARRAY entry. */
struct ArrayDesc {
    std::string name;
    std::vector<std::string> elementNames;
    std::vector<double> values;                 /* same count as the names */
    int32_t unnamedCount = 0;                   /* > 0: count stored negative, no names or values */
    int32_t role = 0;
    std::string group;
    std::string currency = "EUR", fromCurrency = "   ";
    int32_t method = 1, extrapolation = 2;
    int32_t lowerCond = 0, upperCond = 0;       /* method 4 only */
    double lowerValue = 0, upperValue = 0;
    std::vector<std::string> dims;
};
ItemWriter writeArrays(const std::vector<ArrayDesc>& arrays, int32_t rep = 1);

/* Method members by kind: each has its own lists and version tail. */
enum class MethodMember { PRICING, RFT, PV, COMP, MIT, POSTLOAD, MODEL, MOVERRIDE, PQRY, ROLLUP, INPUT, PROJECT };
/* Member names of a kind: methods member and arguments member (empty for PROJECT). */
std::wstring methodsMemberName(MethodMember k);
std::wstring argsMemberName(MethodMember k);

struct CfVarDesc { std::string name, attribute, cast; int32_t legKind = 1; };
struct RefVarDesc { std::string name; int32_t castIndex = -1; std::string suffix; };
struct CastVarDesc { std::string name; int32_t castIndex = 0; };
struct ArgDesc { std::string name; int32_t input = 1, output = 0; };
struct MethodDesc {
    std::string name;
    int32_t kind = 3;
    std::vector<CfVarDesc> cf;
    std::vector<RefVarDesc> refs;
    std::vector<CastVarDesc> casts;
    std::vector<ArgDesc> args;
    int32_t resultLength = -8;                  /* kinds 15 and 20 */
    uint8_t opt1 = 0, opt2 = 0, opt3 = 0, hidden = 0, noCache = 0;
    std::string text;
};
/* The methods member and the arguments member of a kind, for an export version. */
ItemWriter writeMethods(MethodMember k, const std::vector<MethodDesc>& methods, int32_t version, int32_t rep = 1);
ItemWriter writeMethodArgs(const std::vector<MethodDesc>& methods, int32_t rep = 1);

struct RefTypeDesc { std::string name; int32_t type = 1, role = 0; };
ItemWriter writeRefTypes(const std::vector<RefTypeDesc>& types, int32_t rep = 1);
struct RefMapDesc { std::string map, key1, key2, target; };
ItemWriter writeRefMaps(const std::vector<RefMapDesc>& maps, int32_t rep = 1);

struct VarDesc {
    std::string name;
    double maturity = 0, maturity2 = 0;
    int32_t maturityCode = 0;
    std::string group;
    int32_t post = 0, role = 301;
    std::string currency = "EUR", fromCurrency = "   ";
    int32_t valueType = 1;
    std::string lagGrid, baseVar;
    double svol = 0;
    uint8_t flags = 0;
    int32_t type = 1, level = 1;
    std::vector<std::pair<std::string, double>> coords;  /* type 2 only */
    std::string label;
};
ItemWriter writeVars(const std::vector<VarDesc>& vars, int32_t rep = 1);

struct InstVarDesc { std::string name; int32_t type = 1, length = 0; std::string label; };
ItemWriter writeInstVars(const std::vector<InstVarDesc>& vars, int32_t rep = 1);

struct ModelDesc { std::string method, role, from, to; double overrideValue = 0; std::string overrideMethod, matrix; };
struct DefaultDesc { std::string name; int32_t length = 8, type = 1; double num = 0; std::string text; };
struct InstTypeDesc {
    std::string name, pricing = "_QUAD_VALUE_", postLoad;
    std::vector<ModelDesc> models;
    int32_t mcType = 0, mcReps = 2;
    std::vector<DefaultDesc> defaults;
    bool negatedCount = false;                  /* count stored negative (-1111111111 when no default) */
    std::vector<std::string> extra;
};
ItemWriter writeInstruments(const std::vector<InstTypeDesc>& types, int32_t version, int32_t rep = 1);

struct OutVarDesc { std::string name; int32_t kind = 1; int32_t options[10] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}; };
ItemWriter writeUserOutVars(const std::vector<OutVarDesc>& vars, int32_t version, int32_t rep = 1);

struct MitigantDesc { std::string name, method; };
ItemWriter writeMitigants(const std::vector<MitigantDesc>& types, int32_t rep = 1);
struct CptyDesc { std::string name, scoring; std::vector<ModelDesc> models; int32_t mcType = 0; };
ItemWriter writeCounterparties(const std::vector<CptyDesc>& types, int32_t version, int32_t rep = 1);

struct SourceDesc {
    std::string path, library = "MKT", member = "CURRENT";
    int32_t type = 3;
    int32_t interval[12] = {1, 25, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    std::string name = "SRC", extraText;
    int32_t extraNumber = 0;
};
/* int32 library-path length, then the source (extra fields from version 43). */
void writeSource(ItemWriter& w, const SourceDesc& s, int32_t version);

struct AnalysisDesc {
    std::string name, label;
    int32_t kind = 7;
    /* kind 2 */
    double evalDate = 14610, epsilon = 0.01, horizonLower = 0;
    int32_t dateFactor = 0, crossGammas = 0;
    std::vector<std::string> factors;
    /* kinds 6 to 9, 15 and 10 */
    int32_t replications = 100;
    std::vector<int32_t> horizons = {1};
    int32_t interval[12] = {1, 25, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    char alignment = 'B';
    double startDate = 14600, endDate = 14700;
    int32_t overlap = 0;
    double wishart = 0;
    int32_t shock = 0, pivot = 0, errorModel = 0, tDegrees = 0, copula = 0;
    std::vector<double> mixProbabilities, mixVariances;
    double copulaDegrees = 4;
    int32_t useAsymmetry = 0;
    int32_t covWords[3] = {0, 0, 0};
    int32_t randomKind = 3;
    int64_t seed = 12345;
    double stressRandom = 0, lambda = 0.94, alpha = 0.05, dn1 = 0, dn2 = 0;
    std::vector<SourceDesc> sources;
    /* kind 13 */
    std::string refAnalysis;
    int32_t cfMethod = 0, duration = 0, bucketType = 0;
    std::vector<std::string> rates;
    std::vector<OutVarDesc> outVars;
};
ItemWriter writeAnalyses(const std::vector<AnalysisDesc>& analyses, int32_t version, int32_t rep = 1,
                         int32_t emptyEntries = 0);

struct TimeGridDesc { std::string name; std::vector<double> numbers; int32_t unit = 45; };
ItemWriter writeTimeGrids(const std::vector<TimeGridDesc>& grids, int32_t rep = 1);

struct LegDesc { std::string name, grid; int32_t startType = 0; double startDate = 0; int32_t flag = 0; std::vector<std::string> outVars; };
struct ProjectDesc {
    std::string name, portfolio, numeraire = "EUR";
    std::vector<SourceDesc> sources;
    double runDate = 14610;
    /* the analysis options as the item carries them, and the cash-flow note format (no name: none) */
    uint8_t fix = 'N', pca = 'N', kernel = 'N', pctldef = '5';
    double compress = 0, alpha = 0.05, bandwidth = 0;
    int32_t ndens = 0;
    std::string noteFormat = "BEST";
    int32_t noteWidth = 12, noteDecimals = 0;
    std::vector<std::string> analyses;
    int32_t setting = 0, netType = 0;
    int32_t cfMax = 10, cfDistribution = 0;
    double cfRatio = 0;
    int32_t buckets = 0;
    std::vector<LegDesc> legs;
    std::vector<std::string> rftMethods, compMethods, pvMethods, pqryMethods, projMethods;
    std::vector<std::string> inputMethods, cinputMethods;   /* position and counterparty input methods */
    bool withCf = true;
};
/* The container "PROJSTORE_n" of a project under root. */
void addProject(StoreNode& root, int32_t n, const ProjectDesc& p, int32_t version, int32_t rep = 1);

ItemWriter writeMarketData(const std::vector<SourceDesc>& sources, int32_t version, int32_t rep = 1);

struct PortSourceDesc { std::string path, library = "LIB", member = "CPTY", type; std::vector<std::pair<std::string, std::string>> renames; int32_t end = -1; };
struct PortfolioDesc { std::string name, path; std::vector<PortSourceDesc> cpty, mit; };
ItemWriter writePortfolios(const std::vector<PortfolioDesc>& ports, int32_t rep = 1);

struct FormatDesc { std::string name, format; int32_t width = 12, decimals = 2; };
ItemWriter writeFormats(const std::vector<FormatDesc>& formats, int32_t rep = 1);
struct TmxDescDesc { std::string name; int32_t type = 1, second = 0; };
ItemWriter writeTmxDescs(const std::vector<TmxDescDesc>& descs, int32_t rep = 1);
struct ScenCfDescDesc { std::string name; int32_t kind = 48, caseRule = 73; std::vector<std::string> names; SourceDesc source; };
ItemWriter writeScenCf(const std::vector<ScenCfDescDesc>& descs, int32_t version, int32_t rep = 1);
struct FilterDesc { std::string name, text; };
ItemWriter writeFilters(const std::vector<FilterDesc>& filters, int32_t rep = 1);
struct DistDesc { std::string name, text, func; std::vector<double> params; uint8_t distribution = 1, profit = 0; double minReps = 0; };
ItemWriter writeDistMeasures(const std::vector<DistDesc>& measures, int32_t rep = 1);
struct UserStatDesc { std::string name, text, func; uint8_t distribution = 1; };
ItemWriter writeUserStats(const std::vector<UserStatDesc>& stats, int32_t rep = 1);
struct DriverEntryDesc { std::string iv, ref1, ref2; };
struct DriverDesc { std::string name, label; int32_t level = 1; std::vector<DriverEntryDesc> entries; std::vector<std::string> rfs, drivers; };
ItemWriter writeDrivers(const std::vector<DriverDesc>& drivers, int32_t rep = 1);
ItemWriter writeFormatXml(const std::string& xml, int32_t rep = 1);
/* A functions member or a method member: int64 length and the bytes per line (plain lines). */
ItemWriter writeSourceLines(const std::vector<std::string>& lines, int32_t rep = 1);
/*
** A method member of an export version: from version 59 on every line is
** enciphered with the method-line cipher (the key set of the setting, from
** a pool of h); an empty writer when the key set or memory fails.
*/
ItemWriter writeMethodSource(QOVHandle* h, const std::vector<std::string>& lines, int32_t version, int32_t rep = 1);
ItemWriter writeProtoOptions(int32_t pricing, int32_t transformation, int32_t mitigation, int32_t rep = 1);

/* ---------------------------------------------------- RiskData members */

struct PmxDesc {
    std::wstring itemName;
    int32_t sourceKind = 0;                     /* version 59 on */
    std::string library = "PMXLIB", member = "PMXTAB", engine = "V9", loc1, loc2;
    std::vector<std::string> rows, cols;
    int32_t nameLen = 8;
    std::vector<double> values, mean, std;      /* rows x cols, cols, cols */
};
ItemWriter writePmx(const PmxDesc& d, int32_t version, int32_t rep = 1);
struct TmxDataDesc {
    std::wstring itemName;
    std::string text1, cdf, invcdf;
    int32_t type = 1, cumulative = 0;
    std::vector<std::string> states;
    int32_t interval[12] = {1, 45, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    int32_t form = 1;
    std::vector<double> matrix;                 /* form 1 */
    std::vector<std::pair<std::string, std::vector<double>>> horizons;  /* forms 2, 3 */
};
ItemWriter writeTmxData(const TmxDataDesc& d, int32_t version, int32_t rep = 1);
struct LagDesc { std::vector<double> grid; std::vector<std::pair<std::string, std::vector<double>>> series; };
ItemWriter writeLagData(const LagDesc& d, int32_t rep = 1);
/* A RiskData tree: VERSION_STORE (unless version < 0), the matrices and, when given, LAGDATA. */
StoreNode riskData(int32_t version, const std::vector<PmxDesc>& pmx, const std::vector<TmxDataDesc>& tmx,
                   const LagDesc* lag, int32_t rep = 1);

}  // namespace qovt
