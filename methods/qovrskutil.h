/*
** The loader instance of sefrane: the 202-word instance table, its slot
** numbers, the private block that holds the loaded environment, and the
** statuses of the import. Every holder (client procedure, grid extension,
** export dump) and the runtime andrith address the instance through these.
*/
#pragma once

#include <cstdint>

#include "qov/ext/qoveaa.h"
#include "qov/ext/qoveitem.h"
#include "qovrskrec.h"

extern "C" {

/* ----------------------------------------------------------- Statuses */

inline constexpr QovStatus RSK_S_VERSION   = 0x84BFF805u; /* export version not supported */
inline constexpr QovStatus RSK_S_OPENSTORE = 0x84BFF809u; /* item store cannot be opened */
inline constexpr QovStatus RSK_S_NOMEM     = 0x84BFF80Cu; /* not enough memory to load a member */
inline constexpr QovStatus RSK_S_READ      = 0x84BFF80Du; /* read error loading a member */
inline constexpr QovStatus RSK_S_OPENITEM  = 0x84BFF80Eu; /* a member cannot be opened */
inline constexpr QovStatus RSK_S_AAINSERT  = 0x84BFF80Fu; /* associative-array insert failed */
inline constexpr QovStatus RSK_S_LONGNAME  = 0x84BFF810u; /* a stored name longer than its field */
inline constexpr QovStatus RSK_S_PROJMETH  = 0x84BFF811u; /* methods of a project cannot be loaded */
inline constexpr QovStatus RSK_S_METADATA  = 0x84BFF812u; /* metadata of a label cannot be loaded */
inline constexpr QovStatus RSK_S_NOPROJSEL = 0x84BFF815u; /* selected project not found */
inline constexpr QovStatus RSK_S_NOPROJECT = 0x84BFF816u; /* no valid project loaded */
inline constexpr QovStatus RSK_S_EXTLOAD   = 0x84BFF803u; /* a host extension cannot be loaded */
inline constexpr QovStatus RSK_S_MEMFAIL   = 0x84BFF801u; /* memory allocation failed for n bytes */
inline constexpr QovStatus RSK_S_NOTCF     = 0x84BFFB4Du; /* buckets of a project that is not a cash-flow one */
inline constexpr QovStatus RSK_S_SUBDAY    = 0x84BFFB4Eu; /* simulation interval below a day */
inline constexpr QovStatus RSK_S_OPENSTAT  = 0x84BFFB52u; /* item store cannot be opened, with status */

/* Accepted export versions of the stores. */
inline constexpr int32_t RSK_VERSION_MIN = 17;
inline constexpr int32_t RSK_VERSION_MAX = 131;

/* Import results (slots 2, 4, 5, 12, 13). */
inline constexpr int32_t RSK_IMPORT_OK        = 0;
inline constexpr int32_t RSK_IMPORT_FAILED    = 1;
inline constexpr int32_t RSK_IMPORT_NOOVER    = -1;  /* override store missing */
inline constexpr int32_t RSK_IMPORT_NOIMAGE   = -2;  /* store image cannot be opened */
inline constexpr int32_t RSK_IMPORT_NOPATH    = -3;  /* store at a path cannot be opened */
inline constexpr int32_t RSK_IMPORT_BADVER    = -4;  /* export version not accepted */

/* The text conversion record of slot 196. */
inline constexpr int32_t RSK_TEXT_CONVERSION = 0x6000000;

/* ---------------------------------------------------- The private block */

/* One hash of the instance, released with it. */
struct RskHashNode {
    QovRskHash*  hash;
    RskHashNode* next;
};

/* The loaded environment of one instance; fields in this order. */
struct SefranePrivate {
    QOVPool*        pool;            /* "OSTRELUTIL Pool": every record of the instance */
    QoveaaExt*      aaExt;           /* qoveaa, loaded with the first store */
    void**          andrith;         /* the AndrithInstance (slot 169) */
    ExtensionRec*   andrithExt;      /* andrith's extension record */
    int32_t         exportVersion;   /* of the store read last; 0 before any */
    int32_t         encoding;        /* of the store read last; 0 when none */
    QOVCollator*    encodingHandle;  /* case-blind comparison in the store encoding (slot 51) */
    QOVTranscoder*  pipeFromQov;     /* host texts -> store encoding (slot 52) */
    QOVTranscoder*  pipeToQov;       /* store encoding -> host texts (slot 53) */
    QovRskHash*     refMapHash;      /* ordinary rezu entries by 99-byte key */
    RefMapEntry*    refMapList;
    QovRskHash*     autoMapHash;     /* automatic rezu entries by map name */
    RefMapEntry*    autoMapList;
    QovRskHash*     refTypeHash;
    RefType*        refTypeList;
    int32_t         arrayCount;
    ArraySpec*      arrayList;       /* newest first */
    QovRskHash*     arrayHash;
    QovRskHash*     surfaceHash;
    int32_t         rfArrayCount;
    ArraySpec*      rfArrayList;     /* store order */
    int32_t         surfaceCount;
    SurfaceDims*    surfaceList;     /* newest first */
    int32_t         varCount;
    RfVarSpec*      varList;         /* newest first */
    DynVolEntry*    volList;
    int32_t         volCount;
    int32_t         gbmFlag;
    QovRskHash*     varHash;
    QovRskHash*     dynVolHash;
    LagVarSpec*     lagVarList;
    InstVar*        instVarList;
    QovRskHash*     instVarHash;
    int32_t         instVarCount;
    InstType*       instList;
    InstType*       instTail;
    QovRskHash*     instHash;
    MitigantType*   mitigantList;
    QovRskHash*     mitigantHash;
    int32_t         mitigationSwitch;/* kept by registration for the link steps */
    CptyType*       cptyList;
    QovRskHash*     cptyHash;
    MethodSpec*     scoringList;
    int32_t         scoringCount;
    int32_t         scoringSwitch;
    DriverSpec*     driverList;
    QovRskHash*     driverHash;
    VarFormat*      varFmtList;
    QovRskHash*     varFmtHash;
    VarFormat*      fmtCatList;
    QovRskHash*     fmtCatHash;
    FilterSpec*     filterList;
    QovRskHash*     filterHash;
    QoveaaTable*    fxSpotAA;        /* rf_fx_spot variables by currency pair (slot 151) */
    QovRskHash*     allMethodsHash;  /* made by each import */
    MethodSpec*     pvList;
    MethodSpec*     pvTail;
    MethodSpec*     compList;
    MethodSpec*     compTail;
    QovRskHash*     compHash;
    MethodSpec*     pqryList;
    MethodSpec*     pqryTail;
    QovRskHash*     pqryHash;
    MethodSpec*     rollupList;
    MethodSpec*     rollupTail;
    QovRskHash*     rollupHash;
    MethodSpec*     inputList;
    MethodSpec*     inputTail;
    QovRskHash*     inputHash;
    DistortionMeasure* dmList;
    QovRskHash*     dmHash;
    QovRskHash*     dmFuncHash;
    UserStatistic*  usList;
    UserStatistic*  usTail;
    QovRskHash*     usHash;
    QovRskHash*     usFuncHash;
    MethodSpec*     projMethList;
    QovRskHash*     prcHash;
    MethodSpec*     prcList;
    int32_t         prcCount;
    QovRskHash*     plHash;
    MethodSpec*     plList;
    int32_t         plCount;
    QovRskHash*     modHash;
    MethodSpec*     modList;
    int32_t         modCount;
    QovRskHash*     movHash;
    MethodSpec*     movList;
    int32_t         movCount;
    QovRskHash*     mitHash;
    MethodSpec*     mitList;
    int32_t         mitCount;
    QovRskHash*     rftHash;
    MethodSpec*     rftList;
    MethodSpec*     rftTail;
    Portfolio*      portfolioList;   /* the environment's portfolios (slot 148) */
    Analysis*       analysisList;
    QovRskHash*     analysisHash;
    TGSpec*         tgList;
    Project*        projectList;
    Project*        projectTail;
    Project*        currentProject;
    TmxDesc*        tmxDescs;
    int32_t         tmxCount;
    ScenCfDesc*     scenCfDescs;
    int32_t         scenCfCount;
    double          runDate;
    double          evalDate;
    void*           cfNumList;       /* cash-flow number list */
    const void*     cfNumOwner;      /* compiler whose symbols slot 161 is adding now */
    CfLegEntry*     cfLegEntries;    /* cash-flow leg entries, in order of creation */
    int32_t         userOutVarCount;
    OutVarSpec*     userOutVars;
    int32_t         formatXmlLen;
    char*           formatXml;
    int32_t         marketDataCount;
    MarketDataSource* marketData;
    EnvInfo*        envInfo;
    RskHashNode*    hashes;          /* every hash the readers made, deleted at destruction */
};

/* ---------------------------------------------------- The instance table */

inline constexpr int32_t SEFRANE_WORDS = 202;

/* Data words of the instance table. */
inline constexpr int32_t SEFRANE_W_PRIVATE    = 0;
inline constexpr int32_t SEFRANE_W_CONVERSION = 196;  /* null, or the 8-byte text conversion record */
inline constexpr int32_t SEFRANE_W_COMPARED   = 197;  /* int32: representation compared */
inline constexpr int32_t SEFRANE_W_IMAGE      = 198;  /* holder's store image pointer */
inline constexpr int32_t SEFRANE_W_IMAGELEN   = 199;  /* holder's store image length (int32) */
inline constexpr int32_t SEFRANE_W_JOURNAL    = 200;  /* journal of every failure, or null */
inline constexpr int32_t SEFRANE_W_HIDDEN     = 201;  /* int32: a stored method is hidden */

/* Operation slots (the numbers cross deliverables). */
enum SefraneSlot : int32_t {
    RSKU_DESTROY = 1, RSKU_IMPORTMETADATA = 2, RSKU_IMPORTDATA = 3,
    RSKU_IMPORTMETADATAFROMMEMORY = 4, RSKU_IMPORTMETADATAOVERRIDE = 5,
    RSKU_IMPORTDATAFROMMEMORY = 6, RSKU_IMPORTVARFMTS = 7, RSKU_IMPORTFMTCATEGORIES = 8,
    RSKU_DESTROYDATA = 9, RSKU_REGISTERMETADATAQOVCMP = 10, RSKU_REGISTERMETADATAPOSTPARSE = 11,
    RSKU_LOADTAVRELMINIMAL = 12, RSKU_LOADTAVRELOVERRIDE = 13,
    RSKU_LOADPRICINGPROGRAM = 14, RSKU_LOADPOSTVARPROGRAM = 15, RSKU_LOADRFTPROGRAM = 16,
    RSKU_LOADCOMPUTEDPROGRAM = 17, RSKU_LOADPREQUERYPROGRAM = 18, RSKU_LOADROLLUPPROGRAM = 19,
    RSKU_LOADINPUTPROGRAM = 20, RSKU_LOADDISTORTIONFUNCS = 21, RSKU_LOADUSERSTATFUNCS = 22,
    RSKU_ALIASSYMBOLS = 23, RSKU_LINKSYMBOLSSS = 24, RSKU_LINKSYMBOLSPRC = 25,
    RSKU_LINKSYMBOLSPV = 26, RSKU_LINKSYMBOLSPL = 27, RSKU_LINKSYMBOLSCOMP = 28,
    RSKU_LINKSYMBOLSRU = 29, RSKU_RESOLVEREFVARS = 30,
    RSKU_INSTRUMENTINIT = 31, RSKU_POSTVARINIT = 32, RSKU_MKTSTATEINIT = 33,
    RSKU_MKTSTATEPOSTVARINIT = 34, RSKU_MKTSTATEPOSTVARSCOREINIT = 35,
    RSKU_BASECASETERM = 36, RSKU_SETSIMTIMEVARS = 37, RSKU_SETSIMTIMEVARSPV = 38,
    RSKU_SETSIMTIMEVARSPVLV = 39, RSKU_ISSTRESSSTARTDATE = 40, RSKU_SETSCENARIONAME = 41,
    RSKU_GETREFMAP = 42, RSKU_GETREFMAPRFFROMSTR = 43, RSKU_GETREFMAPRFFROMKEY = 44,
    RSKU_GETREFAUTOKEYS = 45, RSKU_GETREFVARTYPE = 46, RSKU_GETREFVARROLE = 47,
    RSKU_ISREFVAR = 48, RSKU_GETEXPORTVERSION = 49, RSKU_GETENCODING = 50, RSKU_GETSMH = 51,
    RSKU_GETPIPELINEFROMQOV = 52, RSKU_GETPIPELINETOQOV = 53, RSKU_GETARRAYS = 54,
    RSKU_GETRFARRAYS = 55, RSKU_GETSURFACES = 56, RSKU_FINDARRAY = 57,
    RSKU_FINDSURFACEARRAY = 58, RSKU_GETVARS = 59, RSKU_GETLAGVARS = 60, RSKU_FINDVAR = 61,
    RSKU_VARNEEDED = 62, RSKU_GETDYNVOL = 63, RSKU_GETVOLLIST = 64,
    RSKU_GETPRICEARGHASH = 65, RSKU_GETPRICEFROMINST = 66, RSKU_GETMETHFROMINSTTYPE = 67,
    RSKU_GETPLFROMINSTTYPE = 68, RSKU_GETCURRENTINSTTYPE = 69, RSKU_GETCURRENTCPTYTYPE = 70,
    RSKU_GETMLFROMINST = 71, RSKU_GETMLFROMCPTY = 72, RSKU_GETMODELBYROLE = 73,
    RSKU_GETMODELBYTRANS = 74, RSKU_CREATEMODELKEYBYTRANS = 75, RSKU_GETMODELMETHOD = 76,
    RSKU_GETMODELMETHODS = 77, RSKU_CLEARMETHODPTRS = 78, RSKU_SETMETHODPTRS = 79,
    RSKU_MARKMETHODSHIDDEN = 80, RSKU_GETMITIGANTMETHOD = 81, RSKU_CHECKMITOUTVAR = 82,
    RSKU_CHECKMITREFERENCE = 83, RSKU_GETCPTYMETHOD = 84, RSKU_GETCPTYLIST = 85,
    RSKU_GETANYMETHOD = 86, RSKU_GETINSTLIST = 87, RSKU_GETINSTTYPE = 88,
    RSKU_GETOUTVARS = 89, RSKU_GETRSKENVINFO = 90, RSKU_GETVARFMTS = 91,
    RSKU_GETFMTCATEGORIES = 92, RSKU_FINDCATEGORYFMT = 93, RSKU_FINDVARFMT = 94,
    RSKU_GETANALYSES = 95, RSKU_GETTGSPECS = 96, RSKU_GETPROJECT = 97, RSKU_SETPROJECT = 98,
    RSKU_SETPROJECTBYNAME = 99, RSKU_SETPROJECTNETTYPE = 100, RSKU_SETPROJECTNUMERAIRE = 101,
    RSKU_GETPROJECTLIST = 102, RSKU_GETSIMSPEC = 103, RSKU_GETDNSPEC = 104,
    RSKU_GETSENSSPEC = 105, RSKU_GETSIMANAL = 106, RSKU_GETPROJECTNETTYPE = 107,
    RSKU_GETPROJECTNUMERAIRE = 108, RSKU_GETPVMETHODNAMES = 109, RSKU_GETPVMETHODS = 110,
    RSKU_GETPROJMETHODNAMES = 111, RSKU_GETPROJMETHODS = 112, RSKU_GETCOMPMETHODNAMES = 113,
    RSKU_GETCOMPMETHODS = 114, RSKU_GETCOMPMETHOD = 115, RSKU_GETPQRYMETHODNAMES = 116,
    RSKU_GETPQRYMETHODS = 117, RSKU_GETPQRYMETHOD = 118, RSKU_GETROLLUPMETHODNAMES = 119,
    RSKU_GETROLLUPMETHODS = 120, RSKU_GETROLLUPMETHOD = 121, RSKU_GETINPUTMETHODNAMES = 122,
    RSKU_GETCINPUTMETHODNAMES = 123, RSKU_GETINPUTMETHODS = 124, RSKU_GETINPUTMETHOD = 125,
    RSKU_GETDMSRFUNCHASH = 126, RSKU_GETDISTORTIONMEASURES = 127,
    RSKU_SETDISTORTIONMEASUREACTIVE = 128, RSKU_GETUSERSTATFUNCHASH = 129,
    RSKU_GETUSERSTATISTICS = 130, RSKU_SETUSERSTATISTICACTIVE = 131, RSKU_GETPRCMETHODS = 132,
    RSKU_GETPRCMETHODCOUNT = 133, RSKU_GETPRCMETHOD = 134, RSKU_GETPLMETHODS = 135,
    RSKU_GETPLMETHODCOUNT = 136, RSKU_GETPLMETHOD = 137, RSKU_GETRFTMETHODNAMES = 138,
    RSKU_HASRFTMETHODS = 139, RSKU_GETRFTMETHODSENV = 140, RSKU_GETRFTMETHODENV = 141,
    RSKU_GETCPTYMETHODS = 142, RSKU_GETCPTYMETHOD2 = 143, RSKU_GETMODMETHODS = 144,
    RSKU_GETMOVMETHODS = 145, RSKU_GETMITMETHODS = 146, RSKU_GETMITMETHOD = 147,
    RSKU_GETPORTFOLIOSPEC = 148, RSKU_GETPORTFOLIODEFAULT = 149, RSKU_GETMARKETDATA = 150,
    RSKU_GETFXSPOTAA = 151, RSKU_GETTMXSPECS = 152, RSKU_GETTMX = 153,
    RSKU_HASTMXSPECS = 154, RSKU_HASDYNTMXSPECS = 155, RSKU_GETDRIVERS = 156,
    RSKU_FINDDRIVER = 157, RSKU_GETFILTERS = 158, RSKU_FINDFILTER = 159,
    RSKU_GETSCENCF = 160, RSKU_ADDTOCFNUMLIST = 161, RSKU_ADDCFLEGENTRY = 162,
    RSKU_GETCFLEGENTRY = 163, RSKU_GETFORMATXML = 164, CFMETHOD_CONTAINS = 165,
    CFMETHOD_GETLEGVALUEMAT = 166, CFMETHOD_GETLEGVALUENUM = 167, CFMETHOD_GETSIM = 168,
    RSKU_GETQOVRSKINSTHDL = 169, RSKU_GETRUNDATE = 171, RSKU_SETRUNDATE = 172,
    RSKU_GETEVALDATE = 173, RSKU_SETEVALDATE = 174, CFMETHOD_HASVARTYPE = 177,
    RSKU_GETINSTVARS = 178, RSKU_GETNUMINSTVARS = 179, RSKU_GETGBMFLAG = 180,
    RSKU_GETINSTVARFORNAME = 181, RSKU_GETNAMEINFOFORINSTVARS = 182,
    RSKU_GETNAMEINFOFORALLINSTVARS = 183, RSKU_REGISTERMETADATAQOVCMPRFT = 184,
    RSKU_REGISTERMETADATAPOSTPARSERFT = 185, RSKU_ALIASSYMBOLSRFT = 186,
    RSKU_LINKSYMBOLSRFT = 187, RSKU_LINKSYMBOLSUSTAT = 188, RSKU_GETNUMUSEROUTVARS = 189,
    RSKU_GETUSEROUTVARS = 190, RSKU_GETMKTDATASRCS = 191, RSKU_GETSCENCFINFO = 192,
    RSKU_GETREFREZU = 193, RSKU_GETREFAUTOREZU = 194, RSKU_GETREFVARTYPES = 195,
};

/* The private block of an instance table. */
inline SefranePrivate* rskPrivate(void** inst) { return static_cast<SefranePrivate*>(inst[SEFRANE_W_PRIVATE]); }
/* The journal of an instance (slot 200), or null. */
inline QOVJournal* rskJournal(void** inst) { return static_cast<QOVJournal*>(inst[SEFRANE_W_JOURNAL]); }
/* The text map of the metadata readers (slot 196), null for raw texts. */
inline const int32_t* rskTextMap(void** inst) { return static_cast<const int32_t*>(inst[SEFRANE_W_CONVERSION]); }

/* ------------------------------------------------- Operations by name */

/* Builds an instance (CreateInstance of the record); null on any failure, leaving nothing. */
void** qovrsku_init(ExtensionRec* rec, void* callerArg);
/* Slot 1: releases the instance and everything it holds. */
QovStatus rsku_destroy(void** inst);
/* Frees the cash-flow leg entries and empties their list. */
void rsku_releaseCFLegEntries(void** inst);

/* Find-by-name rule: trimmed, at most 256 characters, case-blind through hash; null when not found. */
void* rsku_findByName(QovRskHash* hash, const char* name, int32_t length);
/* Slot 61. */
RfVarSpec* rsku_findVar(void** inst, const char* name, int32_t length);
/* Slot 57. */
ArraySpec* rsku_findArray(void** inst, const char* name, int32_t length);
/* Slot 159. */
FilterSpec* rsku_findFilter(void** inst, const char* name, int32_t length);
/* Slot 157. */
DriverSpec* rsku_findDriver(void** inst, const char* name, int32_t length);
/* Slot 51. */
QOVCollator* rsku_getSMH(void** inst);
/* Slot 52. */
QOVTranscoder* rsku_getPipelineFromQOV(void** inst);
/* Slot 98. */
int32_t rsku_setProject(void** inst, Project* project);
/* Slot 75. */
void rsku_createModelKeyByTrans(const char* from, int32_t fromLen, const char* to, int32_t toLen,
                                const char* matrix, int32_t matrixLen, char* key, int32_t* prefixLen);

}  // extern "C"
