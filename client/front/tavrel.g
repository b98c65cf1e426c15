# The grammar of the client procedure's statements: the procedure statement
# "TAVREL" (its options follow the procedure keyword in the session program,
# so the step begins with them), OUTVARS and BY (options into the procedure
# statement's record), and every statement of the procedure with its option
# record. Compiled by grammargen into the tables tavrelg hands to the host
# parser; the slots and flags below are what the statement handlers read.
#
# Terminals are declared in the order of their numbers: punctuation 20 to 30,
# keywords 31 to 615 (a keyword with "$" is written without it). Every list
# shape has its own nonterminals, named by its kind and slot (nl18, tl25,
# vl22, il27, h92 ...), because the actions carry the slot numbers.
#
# Choices of this grammar where the statement tables leave it open:
# - LOAD_HDFS_PARTITIONS keeps slot 99; slot 18 belongs to the PORTFOLIO list.
# - BY: list 0 holds the variables (ranges as first, "-", last), attribute
#   list 23 a DESCENDING mark per variable (1 or 0), attribute list 24 its
#   form (0 name, 1 first-last, 2 first--last, 3 first-NUMERIC-last,
#   4 first-CHARACTER-last, 5 prefix "name:", 6 a variable kind), slot 101
#   is 1 with NOTSORTED.
# - OUTVARS definitions: attribute list 12 gives the order of their parts,
#   0 at the start of each definition, then 1 DISCOUNT_VAR, 2 NUM_HORIZONS,
#   3 COMPOUNDING_TYPE, 4 OPTIMIZE for each option given, so that the values
#   of lists 121, 123, 125 and 127 are told to their definitions.
# - PERFORMANCE has 22 slots, so that its first action can set slot 21.
# - UPDATELIB counts the entries of its attribute list 115 in slot 114.
# - QUERY (and TESTUI QUERY): attribute list 5 holds one mark per name of
#   list 3, 1 when the name has a value in list 4, else 0.
# - Repairs never insert a keyword: an unknown or broken option or statement
#   is dropped rather than turned into a made-up one, and a missing ";" is
#   put back (inserting ENDJB is cheap) rather than the next statement lost.
%name tavrelg
%insert ENDJB 5
%insert keywords 127
%punct "(" ")" "," "-" "/" ":" "<" "<=" "=" ">" ">="
%keywords "ABS" "ABSOLUTE" "ACCUMULATE" "ACTIVESCENS$" "ACTUAL" "ADD" "ADDCOMPUTEDCOL" "AFFINITY$"
%keywords "AGGREGATE" "ALERTDATETIME" "ALGAPS" "ALIGN" "ALL" "ALLDETAILS$" "ALLMITIGATION" "ALLPRICE$"
%keywords "ALLSCORE$" "ALONGSIDE_BLOCK_SIZE" "ALPHA" "ALT" "ANTITHETIC" "APIVERSION$" "APIVERSION2" "ASCENDING"
%keywords "ASYM" "ASYM2$" "ASYMMETRIC" "B" "BANDWIDTH" "BASECASE" "BASECELL" "BASECELLS"
%keywords "BASECELL_STAT" "BASEDATE$" "BATCH" "BATCHBY" "BEG" "BEGIN" "BEGINNING" "BENCHDATA"
%keywords "BENCHMARK" "BENCHMARKS" "BPC" "BUFSIZE" "BWDTH$" "BY" "BYTESPERCHAR$" "CACHE"
%keywords "CACHING" "CASHFLOW" "CASHFLOW_LEGS" "CCFILTER$" "CCFILTER2" "CCWHERE" "CFDATES" "CFHORIZON"
%keywords "CFHORIZONS" "CFOBS_IN_BATCH$" "CFSCENNAME" "CFSCENNAMES" "CHANGESDATA" "CHAR" "CHARACTER" "CHECK_FILEIO$"
%keywords "CHECK_GRIDIO_FILENAME$" "CLASSINFO" "CLASSLIST" "CLEAN" "CLEANUP$" "CLEARTALLIES" "CLIENT" "CODEGENFILENAME$"
%keywords "CODEGENFILENAME2$" "CODEGENFILENAME3$" "CODEGENFILENAME4$" "CODEGENFILENAME5$" "COLINFO$" "COLINFOLIMIT$" "COLNAMES$" "COLUMN"
%keywords "COMMIT" "COMPARISON" "COMPOUNDING_TYPE" "COMPUTED" "COMPUTEDCOL$" "COMPUTED_CODEGENFILENAME$" "COMPVARINFO" "COMPVARS"
%keywords "CONTAINS" "CONTENT" "CONTINUOUS_RATE" "COVDATA" "CPTYDATA" "CPUCOUNT$" "CROSSCLASSFILTER" "CROSSCLASSVAR"
%keywords "CROSSCLASSVARS" "CROSSGAMMAS" "CUBE" "CUBEDATETIME" "CUBEINFO" "CUBELABEL" "CUBENAME" "CUBENUM$"
%keywords "CUBENUMBER" "CUBETOTABLE$" "CUBE_ID" "CUBE_STORE_TYPE" "CUMULATIVE$" "CURRENCY" "CURRENTDATA" "CUTOFF"
%keywords "DATA" "DATAMEMLIMIT$" "DATASERVER" "DATASET" "DEBUG" "DEBUG_INSTVALS$" "DEBUG_MEMUSAGE$" "DEBUG_NOERROR$"
%keywords "DEBUG_PARSE" "DEBUG_PORTPERTS" "DEBUG_SCENTRANS$" "DEBUG_THREAD$" "DEBUG_THREAD_LOCK$" "DEBUG_THREAD_LOG$" "DEBUG_THREAD_THRESHOLD$" "DEBUG_TIMING$"
%keywords "DEFAULTFILTER" "DELETE$" "DELIVERYDATETIME" "DELTAS" "DENSITY" "DENSITY_HORIZON_IDX" "DENSITY_OUTVAR_IDX" "DESCENDING"
%keywords "DESCRIPTOR" "DETAILS" "DETAILSFILTER" "DETAIL_LEVEL" "QRVNL" "DISABLE_FAILOVER$" "DISCONNECT_COUNT$" "DISCONNECT_FIELD$"
%keywords "DISCONNECT_VALUE$" "DISCOUNT_VAR" "DISCRETE_FACTOR" "DISCRETE_RATE" "DISTMEAS_CODEGENFILENAME$" "DISTRIBUTE$" "DISTRIBUTE_HDFS_PARTITIONS$" "DISTRIBUTE_PORTFOLIO"
%keywords "DISTRIBUTE_POSITIONS" "DRIVERINFO" "DROP" "DROPFILTERED$" "DS$" "DST_FILE" "DST_FILES" "DST_FSTYPE"
%keywords "DST_PATH" "DVAR" "E" "EFFECTIVECONNECTIONS$" "END" "ENDDATE" "ENDING" "ENDSWITH"
%keywords "END_WORKER" "ENVOVERRIDELIB$" "ENVPROJLIB$" "EQUALS" "VNL" "VNLMODE" "EVALDATE" "EVTCUTOFF"
%keywords "EVTSTATS" "EXCLUDEMISSING" "EXPDATETIME" "EXPIREDATETIME" "EXPMEAS" "EXPPROJLIB" "EXPR" "EXTLINKS"
%keywords "FALSE" "FILEINFO_ALLWORKERS" "FILESPREFIX" "FILTERDUPCHK$" "FIRST" "FIRSTSET$" "FORCE$" "FORCEDCODEPATH$"
%keywords "FOR_UI" "G" "GPCHAREXPAND$" "GRID" "GRIDHOST" "GRIDMODE" "GRIDPATH$" "GRIDTIMEOUT"
%keywords "GRIDQOVGTOLOG$" "GROUP_BY" "GROUP_BY_THREAD" "HDFS" "HDFS_CUBE_COPIES$" "HESSIAN$" "HIERARCHIES" "HIERARCHY"
%keywords "HISTECONDATA" "HISTORICALDATA" "HISTORICAL_ECONOMIC_DATA" "HIST_ECON_DATA" "HORIZON" "HORIZONLABELS" "HORIZONS" "HORIZON_INDEX"
%keywords "HORIZON_INDEXES" "HOST" "TAVREL" "IDENTITY" "IDENTITYDATA" "IN" "INCREMENTAL" "INPUT"
%keywords "INSTALL" "INSTALLLOC" "INSTALLOC" "INSTDATA" "INSTID" "INSTIDS" "INSTVALS$" "INSTVAR"
%keywords "INSTVARS" "INTERVAL" "IN_MEMORY" "JOINCUBES" "JOINTYPE" "K" "KEEP" "KEEPALLINSTTYPES"
%keywords "KEEP_TOGETHER" "KERNEL" "PEMB" "PEMBSERVER" "LEVEL" "LIB" "LIST_TABLE" "LOADDATA"
%keywords "LOAD_HDFS_PARTITIONS" "LOAD_VALUES" "LOCAL" "LOCALPATH" "M" "MANIFEST" "MANIFESTDS$" "MAPRED"
%keywords "MARKTOMARKET" "MAX" "MAXHORIZON" "MAXPRINT" "MAXQUADS" "MAXRFIMVARS" "MAXVARS" "MCREPS"
%keywords "MCSIMULATIONS" "METHOD" "METHODS" "MID" "MIDDLE" "MIN" "MITDATA" "MODE"
%keywords "MSGDS" "MTM" "NAME" "NDENSITY" "NDRAWS" "NNODES" "NO" "NOBASECELL"
%keywords "NOCROSSGAMMAS" "NODE" "NODEDS" "NODEINFO" "NODENSOPTIMIZE$" "NODES" "NOHESSIAN$" "NONE"
%keywords "NOPREAGG" "NOREPLACE" "NOTHETA" "NOTIMING$" "NOTIN" "NOTRANSPOSE" "NOTSORTED" "NPOINTS$"
%keywords "NREPS" "NTHREADS" "NTRIES" "NUM" "NUMERAIRE$" "NUMERIC" "NUMSETS$" "NUMTRIES"
%keywords "NUM_HORIZONS" "OBS$" "OFF" "ON" "ONE_PARTITION_PER_NODE" "OPERATIONS" "OPS" "OPTIMIZE"
%keywords "ORDERSETBY$" "OUT" "OUTALLMITIGATION$" "OUTALLPRICE" "OUTALLSCORE" "OUTBASECELLS$" "OUTCASHFLOW$" "OUTCOLINFO$"
%keywords "OUTDETAILS$" "OUTDRVGRPRF$" "OUTINSTVALS" "OUTMANIFEST" "OUTMANIFESTDS$" "OUTPUT" "OUTQUADS$" "OUTSCEN$"
%keywords "OUTSIMDENS$" "OUTSIMRFIM$" "OUTSIMSTAT$" "OUTSIMSTATE" "OUTSIMVAL$" "OUTSTATES" "OUTSUM$" "OUTVAR"
%keywords "OUTVARINFO" "OUTVARS" "OUTVARS2$" "OUTVARTYPE" "OVER_JOIN" "PAGESIZE" "PARAMETER" "PARAMETERS"
%keywords "PATH" "PATHSPEC$" "PCI_COLNAMES" "PCI_CUBENUM" "PCI_DROPFILTERED" "PCI_INFOLIMIT" "PCI_NOSTRINGS" "PCTL$"
%keywords "PCTLDEF" "PERFORMANCE" "PERFSTATUS$" "PER_CUBE" "PLATFORM" "PLVECTOR$" "PLVECTOR2$" "PLVECTOR3$"
%keywords "PLVECTOR4$" "PLVECTORQUERY" "PMX_DIRECT_ACCESS" "PORT" "PORTCOL" "PORTCOLIDX" "PORTCOLINFO" "PORTCOLINFO_STR"
%keywords "PORTCOLNAMES" "PORTCOLS" "PORTCOL_STR" "PORTDETAILSFILTER" "PORTFILTER" "PORTFOLIO" "PORTFOLIOPERTURBATIONS" "PORTFOLIOQUERY$"
%keywords "PORTFOLIOS" "PORTLIB" "PORTPERTS" "PORTQUERY$" "PORTQUERY2" "PORTQUERY_STR" "POSDATA$" "POSITIONNUM"
%keywords "POSITIONQRYNAME" "POSITIONS" "POSITIONSQRYNAME$" "POSITIONSWINDOW$" "POSITIONWINDOW" "POSITION_GROUP" "POSNUM$" "POSQRYNAME$"
%keywords "POSWINDOW$" "PRCQUIETFLAG" "PREAGG" "PREAGGREGATED_VALUES$" "PREGENRAND" "PRESENTVALUE" "PREVIOUS" "PRICE"
%keywords "PRICEBY" "PRICEQRYNAME$" "PRICES" "PRICEWINDOW$" "PRICE_CACHE$" "PRICE_CACHING$" "PRICING" "PRINT"
%keywords "PROGRESS" "PROGRESS_STEP" "PROJECT" "PUT" "QRYINSTVARS$" "QUADQRYNAME$" "QUADRATICQRYNAME" "QUADRATICWINDOW"
%keywords "QUADWINDOW$" "QUERY" "QUERYINSTVARS$" "QUERY_BLOCK_SIZE" "QUIETFLAG$" "RANDOMNODES$" "REBALANCE_CUBE" "REGISTER"
%keywords "REGULAR" "REPAIR" "REPLACE" "REPLICATED$" "REPRICE_MTM" "REQUIRED" "RESET_CASHFLOWS" "RESOLVE_REFVARS_EACH_SCENARIO"
%keywords "RESTRICT" "RESULTSET" "RFHISTDATASET" "RFIM" "RFLIST" "RFTQUIETFLAG" "RFVALUES" "RFVOLLIST"
%keywords "RISKFACTORGROUPS" "RISKFACTORS" "ROLLUP" "ROLLUP_CODEGENFILENAME$" "ROLLUP_DATA" "ROOT$" "ROOTNODE" "RUNDATE"
%keywords "RUNMODE$" "RUNPROJECT" "RUN_RFTS_ON_ALL_THREADS" "S" "SAME" "SCEN" "SCENANALDATA$" "SCENARIO"
%keywords "SCENARIOANALYSISDATA" "SCENARIODATA$" "SCENARIOS" "SCENARIO_NAMES" "SCENSTODELETE$" "SCENTRANS" "SCHEMA" "SCHEMAVARS"
%keywords "SCOREINLINE$" "SCOREQUIETFLAG" "SCORE_CACHE" "SEARCH" "SEARCH2" "SEED" "SENS$" "SENSITIVITIES"
%keywords "SETUPSTRESS$" "SHARED" "SIDEBYSIDE" "SIM" "SIMDATA" "SIMDATES" "SIMDENS" "SIMRFIM"
%keywords "SIMSTAT" "SIMSTATE$" "SIMSTAT_TRANS$" "SIMSTAT_TRANSPOSE" "SIMULATE" "SIMVAL" "SIMVALUE" "SINGULAR"
%keywords "SKIPBASE" "SNAPSHOT" "SORTCOLIDX" "SORTCOLUMN" "SORTORDER" "SOURCE" "SPARK" "SRC_FILE"
%keywords "SRC_FILES" "SRC_PATH" "STALENESS_LEVEL1" "STALENESS_LEVEL2" "STANDARD" "STARTDATE" "STARTINDEX" "STARTSWITH"
%keywords "START_HOR" "START_REP" "START_WORKER" "STAT" "STATEMENTS" "STATES" "STATESDATA" "STATIC"
%keywords "STATISTIC" "STATISTICS" "STATS" "STMTS" "STOP_HOR" "STOP_REP" "STORE_BY_POSITIONS" "STORE_MKTSTATES"
%keywords "STRESS" "STRESSQUERY" "STRESS_BATCH_SIZE" "SUBCUBES" "SUBCUBESDS" "SUBORDINATE_METHODS" "SUMMARY" "SYM"
%keywords "SYMMETRIC" "SYSTEM" "TABLE" "TALLIESONLY" "TARGET" "TASK" "TESTUI" "THETA"
%keywords "THREADS" "TIMEOUT" "TO" "TOPONLY" "TRACE" "TRACEBACK$" "TRACELOG" "TRACELOGSIZE"
%keywords "TRACE_DEBUG" "TRANSMATBALANCEDATA$" "TRANSPOSE" "TRUE" "TYPE" "UDF$" "UI" "UIDEFAULTS"
%keywords "UIEXTLINK" "UNIQUE_INSTIDS" "UPDATECUBE" "UPDATELIB" "UPDATESCENS$" "URL" "USEPRCFILE" "USERSTATS"
%keywords "USERSTATS_CODEGENFILENAME$" "USER_FILES" "USESCOREFILE$" "USE_DISK_CACHE" "UTILITY_FILE" "VALUEQRYNAME" "VALUES" "VALUEWINDOW"
%keywords "VALUE_ZERO_HOLDING" "VARIABLES" "VARIANCE_REDUCTION" "VARS" "WEBHOST$" "WEBPORT$" "WHERE" "WINDOWDATA"
%keywords "WORKERLIST" "WORKER_MEM_LIMIT" "YES" "ZERO" "ZERO_BASED_HORIZON" "_ALL_" "_CHARACTER_" "_CHAR_"
%keywords "_NUMERIC_"

step : @3(146) @1 @30(21) popts @30(121) ENDJB @4 stmts ;

tabname : NAMEX
        | COMPOUND
        | QS
        | VLITERAL
        | FMT
        ;
tabopts : "(" @36(1,2) QS ")"
        |
        ;
numval : INT
       | NBR
       | DATE
       | TIME
       | DATETIME
       ;
en9 : "BATCH" @33(9,-1)
    | "UI" @33(9,0)
    ;
en14 : "PRICE" @33(14,0)
     | "PRICING" @33(14,0)
     | "QUERY" @33(14,1)
     | "CLEAN" @33(14,2)
     | "DELETE$" @33(14,2)
     | "CLEANUP$" @33(14,2)
     | "RUNPROJECT" @33(14,3)
     | "STRESS" @33(14,4)
     | "SIM" @33(14,5)
     | "SIMULATE" @33(14,5)
     | "DISTRIBUTE_PORTFOLIO" @33(14,6)
     | "DISTRIBUTE$" @33(14,6)
     | "SETUPSTRESS$" @33(14,6)
     | "JOINCUBES" @33(14,7)
     | "MTM" @33(14,8)
     | "MARKTOMARKET" @33(14,8)
     | "REPAIR" @33(14,9)
     | "PORTFOLIOQUERY$" @33(14,10)
     | "PORTQUERY$" @33(14,10)
     | "REGISTER" @33(14,11)
     | "REBALANCE_CUBE" @33(14,12)
     | "LOAD_VALUES" @33(14,13)
     | "CUBEINFO" @33(14,14)
     | "UPDATECUBE" @33(14,15)
     ;
yn15 : "YES" @33(15,1)
     | "NO" @33(15,0)
     ;
en99 : "ONE_PARTITION_PER_NODE" @33(99,1)
     | "DISABLE_FAILOVER$" @33(99,1)
     | "OVER_JOIN" @33(99,2)
     | "PER_CUBE" @33(99,3)
     | "KEEP_TOGETHER" @33(99,4)
     ;
nl18s : @7(18,3,32) NAMEX nl18s
      | "," @7(18,3,32) NAMEX nl18s
      |
      ;
nl18 : @7(18,3,32) NAMEX
     | "(" nl18s ")"
     ;
en20 : "YES" @33(20,1)
     | "NO" @33(20,0)
     | "FIRST" @33(20,2)
     ;
yn21 : "YES" @33(21,1)
     | "NO" @33(21,0)
     ;
tl25s : @7(25,5) QS tl25s
      | "," @7(25,5) QS tl25s
      |
      ;
tl25 : @7(25,5) QS
     | "(" tl25s ")"
     ;
en28 : "ALL" @33(28,4)
     | "YES" @33(28,4)
     | "PUT" @33(28,3)
     | "TRACE" @33(28,2)
     | "SYSTEM" @33(28,1)
     | "NONE" @33(28,0)
     | "NO" @33(28,0)
     ;
cgval : NAMEX
      | COMPOUND
      | QS
      ;
h92b :  @19(3,92) INT
     | "ALT" @19(5,92)
     | FMT @19(5,92)
     ;
h92r : "TO" @19(2,92) @20(0,32767) INT h92y
     |
     ;
h92y : "BY" h92b
     |
     ;
h92i : @19(1,92) @20(0,32767) @7(92,1) INT h92r @19(4,92)
     ;
h92e : h92i
     | "BASECASE" @24(92,-1)
     ;
h92m : "," h92i h92m
     | h92i h92m
     |
     ;
h92q : h92e h92q
     | "," h92e h92q
     |
     ;
h92 : "BASECASE" @24(92,-1)
    | h92i h92m
    | "(" h92q ")"
    ;
hidx92 : "HORIZON_INDEXES" "=" @8(92,4) h92
       | "HORIZON_INDEX" "=" @8(92,4) h92
       |
       ;
yn35 : "YES" @33(35,1)
     | "NO" @33(35,0)
     ;
encache : "NONE" @33(35,0) @33(86,0)
        | "POSITIONS" @33(35,1) @33(86,0)
        | "STATES" @33(35,0) @33(86,1)
        | "SCENARIOS" @33(35,0) @33(86,1)
        | "ALL" @33(35,1) @33(86,1)
        ;
en37 : "YES" @33(37,1)
     | "NO" @33(37,0)
     | "FIRST" @33(37,2)
     ;
tl40s : @7(40,5) QS tl40s
      | "," @7(40,5) QS tl40s
      |
      ;
tl40 : @7(40,5) QS
     | "(" tl40s ")"
     ;
en45 : "ON" @33(45,1)
     | "OFF" @33(45,0)
     | "DEBUG" @33(45,2)
     ;
en51 : "AGGREGATE" @33(51,1)
     | "SIDEBYSIDE" @33(51,2)
     | "COMPARISON" @33(51,2)
     ;
yn53 : "YES" @33(53,1)
     | "NO" @33(53,0)
     ;
yn59 : "YES" @33(59,1)
     | "NO" @33(59,0)
     ;
nt65i : @7(65,3,32) NAMEX @24(67,2)
      | @7(65,5) QS @24(67,1)
      ;
nt65s : nt65i nt65s
      | "," nt65i nt65s
      |
      ;
nt65 : "(" nt65s ")" @31(66,65)
     ;
curval : NAMEX
       | VLITERAL
       ;
yn70 : "YES" @33(70,1)
     | "NO" @33(70,0)
     ;
en71 : "STATES" @33(71,0)
     | "POSITIONS" @33(71,1)
     ;
en72 : "HDFS" @33(72,1)
     | "GRID" @33(72,0)
     ;
fcpint : @6(78,1) INT
       |
       ;
nl77s : @7(77,3,32) NAMEX nl77s
      | "," @7(77,3,32) NAMEX nl77s
      |
      ;
nl77 : @7(77,3,32) NAMEX
     | "(" nl77s ")"
     ;
progval : NAMEX
        | COMPOUND
        | VLITERAL
        ;
en84 : "ANTITHETIC" @33(84,1)
     | "NO" @33(84,0)
     | "NONE" @33(84,0)
     ;
yn87 : "YES" @33(87,1)
     | "NO" @33(87,0)
     ;
gbval : NAMEX
      | QS
      ;
yn90 : "YES" @33(90,1)
     | "NO" @33(90,0)
     ;
yn91 : "YES" @33(91,1)
     | "NO" @33(91,0)
     ;
en93 : "PREVIOUS" @33(93,0)
     | "IN_MEMORY" @33(93,1)
     | "UTILITY_FILE" @33(93,2)
     ;
yn94 : "YES" @33(94,1)
     | "NO" @33(94,0)
     ;
en96 : "YES" @33(96,1)
     | "NO" @33(96,0)
     | "FIRST" @33(96,2)
     ;
yn104 : "YES" @33(104,1)
      | "NO" @33(104,0)
      ;
tlunit : "K" @33(108,1)
       | "M" @33(108,2)
       | "G" @33(108,3)
       |
       ;
yn111 : "YES" @33(111,1)
      | "NO" @33(111,0)
      ;
ulpair : "LIB" "=" @7(112,5,8) NAMEX "PATH" "=" @7(113,5) QS @24(115,1)
       ;
ulpairs : "," ulpair ulpairs
        |
        ;
ulgroup : ulpair ulpairs @24(115,-1)
        ;
ulgroups : ulgroup ulgroups
         |
         ;
yn117 : "YES" @33(117,1)
      | "NO" @33(117,0)
      ;
yn119 : "YES" @33(119,1)
      | "NO" @33(119,0)
      ;
en120 : "BEGINNING" @33(120,66)
      | "BEGIN" @33(120,66)
      | "BEG" @33(120,66)
      | "B" @33(120,66)
      | "ENDING" @33(120,69)
      | "END" @33(120,69)
      | "E" @33(120,69)
      | "MIDDLE" @33(120,77)
      | "MID" @33(120,77)
      | "M" @33(120,77)
      | "SAME" @33(120,83)
      | "S" @33(120,83)
      ;
uffl132 : @7(132,5) QS
        | "(" tl132s ")"
        ;
tl132s : @7(132,5) QS tl132s
       | "," @7(132,5) QS tl132s
       |
       ;
uffl135 : @7(135,5) QS
        | "(" tl135s ")"
        ;
tl135s : @7(135,5) QS tl135s
       | "," @7(135,5) QS tl135s
       |
       ;
ufsrc : "SRC_FILES" "=" uffl132
      | "SRC_FILE" "=" uffl132
      ;
ufsrcs : ufsrc ufsrcs
       |
       ;
uffs : "SHARED" @33(136,1)
     | "LOCAL" @33(136,0)
     | "REPLICATED$" @33(136,0)
     ;
ufdst : "DST_FILES" "=" uffl135
      | "DST_FILE" "=" uffl135
      | "DST_FSTYPE" "=" uffs
      ;
ufdsts : ufdst ufdsts
       |
       ;
yn137 : "YES" @33(137,1)
      | "NO" @33(137,0)
      ;
yn138 : "YES" @33(138,1)
      | "NO" @33(138,0)
      ;
yn140 : "YES" @33(140,1)
      | "NO" @33(140,0)
      ;
yn141 : "YES" @33(141,1)
      | "NO" @33(141,0)
      ;
yn143 : "YES" @33(143,1)
      | "NO" @33(143,0)
      ;
yn144 : "YES" @33(144,1)
      | "NO" @33(144,0)
      ;
yn145 : "YES" @33(145,1)
      | "NO" @33(145,0)
      ;
popt : "DATA" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118) @5(2)
     | "STATESDATA" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118) @5(2)
     | "HISTORICALDATA" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118) @5(3)
     | "SIMDATA" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118) @5(4)
     | "SCENARIODATA$" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118) @5(4)
     | "CHANGESDATA" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118) @5(5)
     | "INSTDATA" "=" @30(8) @30(18) @15(2,1) tabname tabopts @17(2,1) @30(118)
     | "POSDATA$" "=" @30(8) @30(18) @15(2,1) tabname tabopts @17(2,1) @30(118)
     | "SEED" "=" @20(0) @6(3,1) INT
     | "EVALDATE" "=" @6(4,1) DATE
     | "NREPS" "=" @6(5,1) INT
     | "NDRAWS" "=" @6(5,1) INT
     | "SINGULAR" "=" @6(6,1) numval
     | "PORTLIB" "=" @6(7,2,8) NAMEX
     | "RUNMODE$" "=" en9
     | "RUNDATE" "=" @6(10,1) DATE
     | "BASEDATE$" "=" @6(10,1) DATE
     | "OUTSTATES" "=" @30(8) @30(18) @15(13,2) tabname tabopts @17(13,2) @30(118)
     | "STATES" "=" @30(8) @30(18) @15(13,2) tabname tabopts @17(13,2) @30(118)
     | "TASK" "=" en14
     | "PREGENRAND" "=" yn15
     | "OUTINSTVALS" "=" @30(8) @30(18) @15(16,2) tabname tabopts @17(16,2) @30(118)
     | "INSTVALS$" "=" @30(8) @30(18) @15(16,2) tabname tabopts @17(16,2) @30(118)
     | "FILESPREFIX" "=" @6(17,5) QS
     | "GRIDPATH$" "=" @6(17,5) QS
     | "PATHSPEC$" "=" @6(17,5) QS
     | "LOAD_HDFS_PARTITIONS" "=" en99
     | "DISTRIBUTE_HDFS_PARTITIONS$" "=" en99
     | "PORTFOLIO" "=" @8(18,9) nl18
     | "PORTFOLIOS" "=" @8(18,9) nl18
     | "EXPPROJLIB" "=" @6(19,2,8) NAMEX
     | "ENVPROJLIB$" "=" @6(19,2,8) NAMEX
     | "PRCQUIETFLAG" "=" en20
     | "QUIETFLAG$" "=" en20
     | "SKIPBASE" "=" yn21
     | "PMX_DIRECT_ACCESS" "=" yn21
     | "SUBCUBES" "=" @8(25,5) tl25
     | "OUTALLSCORE" "=" @30(8) @30(18) @15(26,2) tabname tabopts @17(26,2) @30(118)
     | "ALLSCORE$" "=" @30(8) @30(18) @15(26,2) tabname tabopts @17(26,2) @30(118)
     | "CPTYDATA" "=" @30(8) @30(18) @15(27,1) tabname tabopts @17(27,1) @30(118)
     | "TRACELOG" "=" en28
     | "CODEGENFILENAME$" "=" @6(29,5) cgval
     | "GRIDQOVGTOLOG$" "=" @6(29,5) cgval
     | "CUBENAME" "=" @6(30,5) QS
     | "CUBE" "=" @6(30,5) QS
     | "OUTALLPRICE" "=" @30(8) @30(18) @15(31,2) tabname tabopts @17(31,2) @30(118) hidx92
     | "ALLPRICE$" "=" @30(8) @30(18) @15(31,2) tabname tabopts @17(31,2) @30(118) hidx92
     | "MITDATA" "=" @30(8) @30(18) @15(32,1) tabname tabopts @17(32,1) @30(118)
     | "CURRENTDATA" "=" @30(8) @30(18) @15(33,1) tabname tabopts @17(33,1) @30(118)
     | "OUTSIMSTATE" "=" @30(8) @30(18) @15(34,2) tabname tabopts @17(34,2) @30(118)
     | "SIMSTATE$" "=" @30(8) @30(18) @15(34,2) tabname tabopts @17(34,2) @30(118)
     | "PRICE_CACHE$" "=" yn35
     | "PRICE_CACHING$" "=" yn35
     | "CACHE" "=" encache
     | "CACHING" "=" encache
     | "COVDATA" "=" @30(8) @30(18) @15(36,1) tabname tabopts @17(36,1) @30(118)
     | "RFTQUIETFLAG" "=" en37
     | "WEBHOST$" "=" @6(38,5) QS
     | "WEBPORT$" "=" @6(39,1) INT
     | "IDENTITY" "=" @8(40,5) tl40
     | "IDENTITYDATA" "=" @30(8) @30(18) @15(41,1) tabname tabopts @17(41,1) @30(118)
     | "MAXRFIMVARS" "=" @6(43,1) INT
     | "CUBELABEL" "=" @6(44,5) QS
     | "VNLMODE" "=" en45
     | "CUBEDATETIME" "=" @6(46,1) DATETIME
     | "DELIVERYDATETIME" "=" @6(46,1) DATETIME
     | "EXPIREDATETIME" "=" @6(47,1) DATETIME
     | "EXPDATETIME" "=" @6(47,1) DATETIME
     | "STALENESS_LEVEL2" "=" @6(47,1) DATETIME
     | "POSITION_GROUP" "=" @6(48,1) INT
     | "APIVERSION$" "=" @6(49,1) INT
     | "ALERTDATETIME" "=" @6(50,1) DATETIME
     | "STALENESS_LEVEL1" "=" @6(50,1) DATETIME
     | "JOINTYPE" "=" en51
     | "PORTFOLIOPERTURBATIONS" "=" @30(8) @30(18) @15(52,1) tabname tabopts @17(52,1) @30(118)
     | "PORTPERTS" "=" @30(8) @30(18) @15(52,1) tabname tabopts @17(52,1) @30(118)
     | "DISTRIBUTE_POSITIONS" "=" yn53
     | "MANIFEST" "=" @30(8) @30(18) @15(54,1) tabname tabopts @17(54,1) @30(118)
     | "MANIFESTDS$" "=" @30(8) @30(18) @15(54,1) tabname tabopts @17(54,1) @30(118)
     | "OUTMANIFEST" "=" @30(8) @30(18) @15(55,2) tabname tabopts @17(55,2) @30(118)
     | "OUTMANIFESTDS$" "=" @30(8) @30(18) @15(55,2) tabname tabopts @17(55,2) @30(118)
     | "PROJECT" "=" @6(56,3,32) NAMEX
     | "BENCHDATA" "=" @30(8) @30(18) @15(57,1) tabname tabopts @17(57,1) @30(118)
     | "PREAGGREGATED_VALUES$" "=" @30(8) @30(18) @15(57,1) tabname tabopts @17(57,1) @30(118)
     | "ENVOVERRIDELIB$" "=" @6(58,2,8) NAMEX
     | "QUERYINSTVARS$" "=" yn59
     | "QRYINSTVARS$" "=" yn59
     | "OUTDRVGRPRF$" "=" @30(8) @30(18) @15(60,2) tabname tabopts @17(60,2) @30(118)
     | "CODEGENFILENAME5$" "=" @6(61,5) cgval
     | "ROLLUP_CODEGENFILENAME$" "=" @6(61,5) cgval
     | "ALONGSIDE_BLOCK_SIZE" "=" @6(62,1) INT
     | "CODEGENFILENAME2$" "=" @6(63,5) cgval
     | "COMPUTED_CODEGENFILENAME$" "=" @6(63,5) cgval
     | "QUERY_BLOCK_SIZE" "=" @6(64,1) INT
     | "PORTFILTER" "=" @8(65,5) nt65
     | "CURRENCY" "=" @6(68,5) curval
     | "NUMERAIRE$" "=" @6(68,5) curval
     | "KEEPALLINSTTYPES" "=" yn70
     | "PRICEBY" "=" en71
     | "CUBE_STORE_TYPE" "=" en72
     | "FORCEDCODEPATH$" "=" @6(73,3,32) NAMEX fcpint
     | "HDFS_CUBE_COPIES$" "=" @6(74,1) INT
     | "MCSIMULATIONS" "=" @6(75,1) INT
     | "MCREPS" "=" @6(75,1) INT
     | "CODEGENFILENAME3$" "=" @6(76,5) cgval
     | "DISTMEAS_CODEGENFILENAME$" "=" @6(76,5) cgval
     | "SCHEMAVARS" "=" @8(77,9) nl77
     | "CODEGENFILENAME4$" "=" @6(79,5) cgval
     | "USERSTATS_CODEGENFILENAME$" "=" @6(79,5) cgval
     | "START_WORKER" "=" @6(80,1) INT
     | "HIST_ECON_DATA" "=" @30(8) @30(18) @15(81,1) tabname tabopts @17(81,1) @30(118)
     | "HISTORICAL_ECONOMIC_DATA" "=" @30(8) @30(18) @15(81,1) tabname tabopts @17(81,1) @30(118)
     | "PROGRESS" "=" @35(82,83) progval
     | "VARIANCE_REDUCTION" "=" en84
     | "PROGRESS_STEP" "=" @20(0) @6(85,1) INT
     | "REPRICE_MTM" "=" yn87
     | "END_WORKER" "=" @6(88,1) INT
     | "GROUP_BY" "=" @6(89,5) gbval
     | "GROUP_BY_THREAD" "=" yn90
     | "RUN_RFTS_ON_ALL_THREADS" "=" yn91
     | "SCORE_CACHE" "=" en93
     | "STORE_MKTSTATES" "=" yn94
     | "SCOREQUIETFLAG" "=" en96
     | "WORKER_MEM_LIMIT" "=" @6(97,1) INT
     | "SUBCUBESDS" "=" @30(8) @30(18) @15(100,1) tabname tabopts @17(100,1) @30(118)
     | "BASECELL_STAT" @33(102,-9999) @5(6)
     | "SIMDATES" "=" @30(8) @30(18) @15(103,1) tabname tabopts @17(103,1) @30(118)
     | "VALUE_ZERO_HOLDING" "=" yn104
     | "MAXHORIZON" "=" @20(0,32767) @6(105,1) INT
     | "STARTDATE" "=" @6(106,1) DATE
     | "ENDDATE" "=" @6(107,1) DATE
     | "TRACELOGSIZE" "=" @20(0) @6(109,1) INT tlunit
     | "CHECK_GRIDIO_FILENAME$" "=" @6(110,5) cgval
     | "UNIQUE_INSTIDS" "=" yn111
     | "UPDATELIB" "=" "(" @8(112,5) @8(113,5) @8(115,4) ulgroups ")" @31(114,115)
     | "MSGDS" "=" @30(8) @30(18) @15(116,2) tabname tabopts @17(116,2) @30(118)
     | "RESET_CASHFLOWS" "=" yn117
     | "STRESS_BATCH_SIZE" "=" @20(0) @6(118,1) INT
     | "TRACEBACK$" "=" yn119
     | "ALIGN" "=" en120
     | "USER_FILES" "=" "(" "SRC_PATH" "=" @6(130,5) QS @8(132,5) ufsrc ufsrcs "DST_PATH" "=" @6(133,5) QS @8(135,5) ufdsts ")" @31(131,132) @31(134,135)
     | "ZERO_BASED_HORIZON" "=" yn137
     | "RESOLVE_REFVARS_EACH_SCENARIO" "=" yn138
     | "CFOBS_IN_BATCH$" "=" @6(139,1) INT
     | "USE_DISK_CACHE" "=" yn140
     | "DEBUG_THREAD$" "=" yn141
     | "DEBUG_THREAD_THRESHOLD$" "=" @20(0) @6(142,1) INT
     | "DEBUG_THREAD_LOG$" "=" yn143
     | "DEBUG_THREAD_LOCK$" "=" yn144
     | "DEBUG_SCENTRANS$" "=" yn145
     | "DEBUG" @5(1)
     | "BASECELL" @5(6)
     | "NOBASECELL" @5(7)
     | "USEPRCFILE" @5(8)
     | "DEBUG_PARSE" @5(9)
     | "DEBUG_PORTPERTS" @5(10)
     | "REGISTER" @5(11)
     | "DEBUG_NOERROR$" @5(12)
     | "DEBUG_TIMING$" @5(13)
     | "DEBUG_MEMUSAGE$" @5(14)
     | "SCOREINLINE$" @5(15)
     | "USESCOREFILE$" @5(16)
     | "CHECK_FILEIO$" @5(17)
     | "DEBUG_INSTVALS$" @5(19)
     | "STORE_BY_POSITIONS" @5(20)
     ;
popts : popt popts
      |
      ;
vl22r : "-" @25(22) @7(22,9) NAMEX @26(22)
      |
      ;
vl22s : @7(22,9) NAMEX vl22r vl22s
      | "," @7(22,9) NAMEX vl22r vl22s
      |
      ;
vl42r : "-" @25(42) @7(42,9) NAMEX @26(42)
      |
      ;
vl42s : @7(42,9) NAMEX vl42r vl42s
      | "," @7(42,9) NAMEX vl42r vl42s
      |
      ;
ovdopt : "DISCOUNT_VAR" "=" @31(122,121) @24(12,1) @7(121,3,32) NAMEX
       | "NUM_HORIZONS" "=" @31(124,123) @24(12,2) @20(1) @7(123,1) INT
       | "COMPOUNDING_TYPE" "=" @31(126,125) @24(12,3) ovcomp
       | "OPTIMIZE" "=" @31(128,127) @24(12,4) ovoptim
       ;
ovcomp : "CONTINUOUS_RATE" @24(125,1)
       | "DISCRETE_RATE" @24(125,2)
       | "DISCRETE_FACTOR" @24(125,3)
       ;
ovoptim : "ZERO" @24(127,1)
        | "NONE" @24(127,2)
        ;
ovdopts : ovdopt ovdopts
        | "," ovdopt ovdopts
        |
        ;
ovdparen : "(" ovdopts ")"
         |
         ;
ovd1 : @24(12,0) @7(95,3,32) NAMEX "=" @7(98,3,32) NAMEX ovdparen @24(129,1)
     ;
ovd1s : ovd1 ovd1s
      | "," ovd1 ovd1s
      |
      ;
ovd2 : @24(12,0) @7(95,3,32) NAMEX "=" @7(98,3,32) NAMEX ovdparen @24(129,2)
     ;
ovd2s : ovd2 ovd2s
      | "," ovd2 ovd2s
      |
      ;
ovopts1 : "REPLACE" "=" "(" @8(22,9) vl22s ")"
        | "ADD" "=" "(" @8(42,9) vl42s ")"
        | "CUMULATIVE$" "=" "(" ovd1 ovd1s ")"
        | "ACCUMULATE" "=" "(" ovd1 ovd1s ")"
        | "PRESENTVALUE" "=" "(" ovd2 ovd2s ")"
        ;
ovopts : ovopts1 ovopts
       |
       ;
bylast : @7(0,3) NAMEX @26(0) @24(24,1)
       | "-" @7(0,3) NAMEX @26(0) @24(24,2)
       | "NUMERIC" "-" @7(0,3) NAMEX @26(0) @24(24,3)
       | "CHARACTER" "-" @7(0,3) NAMEX @26(0) @24(24,4)
       | "CHAR" "-" @7(0,3) NAMEX @26(0) @24(24,4)
       ;
byrest : "-" @25(0) bylast
       | ":" @24(24,5)
       | @24(24,0)
       ;
byvar : @7(0,3) NAMEX byrest
      | "_NUMERIC_" @9(0,1) @24(24,6)
      | "_CHARACTER_" @9(0,2) @24(24,6)
      | "_CHAR_" @9(0,2) @24(24,6)
      | "_ALL_" @9(0,3) @24(24,6)
      ;
byitem : "DESCENDING" @10(23,1) byvar
       | @10(23,0) byvar
       ;
byitems : byitem byitems
        |
        ;
bysort : "NOTSORTED" @29(101)
       |
       ;
evtco : "EVTCUTOFF" "=" @20(1,50) @6(9,1) INT
      | "CUTOFF" "=" @20(1,50) @6(9,1) INT
      ;
evtcos : evtco evtcos
       | "," evtco evtcos
       |
       ;
evtopt : "(" evtcos ")"
       |
       ;
vl18r : "-" @25(18) @7(18,9) NAMEX @26(18)
      |
      ;
vl18s : @7(18,9) NAMEX vl18r vl18s
      | "," @7(18,9) NAMEX vl18r vl18s
      |
      ;
vl19r : "-" @25(19) @7(19,9) NAMEX @26(19)
      |
      ;
vl19s : @7(19,9) NAMEX vl19r vl19s
      | "," @7(19,9) NAMEX vl19r vl19s
      |
      ;
vl24r : "-" @25(24) @7(24,9) NAMEX @26(24)
      |
      ;
vl24s : @7(24,9) NAMEX vl24r vl24s
      | "," @7(24,9) NAMEX vl24r vl24s
      |
      ;
il27s : @20(1,32767) @7(27,1) INT il27s
      | "," @20(1,32767) @7(27,1) INT il27s
      |
      ;
il27 : @20(1,32767) @7(27,1) INT
     | "(" il27s ")"
     ;
vl28r : "-" @25(28) @7(28,9) NAMEX @26(28)
      |
      ;
vl28s : @7(28,9) NAMEX vl28r vl28s
      | "," @7(28,9) NAMEX vl28r vl28s
      |
      ;
nt49i : @7(49,3,32) NAMEX @24(29,2)
      | @7(49,5) QS @24(29,1)
      ;
nt49s : nt49i nt49s
      | "," nt49i nt49s
      |
      ;
nt49 : nt49i
     | "(" nt49s ")" @31(48,49)
     ;
trset : "HORIZON_INDEXES" "=" @8(27,4) il27
      | "HORIZON_INDEX" "=" @8(27,4) il27
      | "HORIZON" "=" @8(27,4) il27
      | "OUTVAR" "=" "(" @8(28,9) vl28s ")"
      | "STATISTICS" "=" @8(49,5) nt49
      | "STATS" "=" @8(49,5) nt49
      ;
trsets : trset trsets
       | "," trset trsets
       |
       ;
vl34r : "-" @25(34) @7(34,9) NAMEX @26(34)
      |
      ;
vl34s : @7(34,9) NAMEX vl34r vl34s
      | "," @7(34,9) NAMEX vl34r vl34s
      |
      ;
vl36r : "-" @25(36) @7(36,9) NAMEX @26(36)
      |
      ;
vl36s : @7(36,9) NAMEX vl36r vl36s
      | "," @7(36,9) NAMEX vl36r vl36s
      |
      ;
vl40r : "-" @25(40) @7(40,9) NAMEX @26(40)
      |
      ;
vl40s : @7(40,9) NAMEX vl40r vl40s
      | "," @7(40,9) NAMEX vl40r vl40s
      |
      ;
nt51i : @7(51,3,32) NAMEX @24(52,2)
      | @7(51,5) QS @24(52,1)
      ;
nt51s : nt51i nt51s
      | "," nt51i nt51s
      |
      ;
nt51 : nt51i
     | "(" nt51s ")" @31(50,51)
     ;
nt54i : @7(54,3,32) NAMEX @24(55,2)
      | @7(54,5) QS @24(55,1)
      ;
nt54s : nt54i nt54s
      | "," nt54i nt54s
      |
      ;
nt54 : nt54i
     | "(" nt54s ")" @31(53,54)
     ;
usopt : "KEEP" "=" @8(51,5) nt51
      | "DROP" "=" @8(54,5) nt54
      ;
usopts : usopt usopts
       |
       ;
h61b :  @19(3,61) INT
     | "ALT" @19(5,61)
     | FMT @19(5,61)
     ;
h61r : "TO" @19(2,61) @20(0,32767) INT h61y
     |
     ;
h61y : "BY" h61b
     |
     ;
h61i : @19(1,61) @20(0,32767) @7(61,1) INT h61r @19(4,61)
     ;
h61e : h61i
     | "BASECASE" @24(61,-1)
     ;
h61m : "," h61i h61m
     | h61i h61m
     |
     ;
h61q : h61e h61q
     | "," h61e h61q
     |
     ;
h61 : "BASECASE" @24(61,-1)
    | h61i h61m
    | "(" h61q ")"
    ;
vl72r : "-" @25(72) @7(72,9) NAMEX @26(72)
      |
      ;
vl72s : @7(72,9) NAMEX vl72r vl72s
      | "," @7(72,9) NAMEX vl72r vl72s
      |
      ;
vl73r : "-" @25(73) @7(73,9) NAMEX @26(73)
      |
      ;
vl73s : @7(73,9) NAMEX vl73r vl73s
      | "," @7(73,9) NAMEX vl73r vl73s
      |
      ;
cfsn : "BASECASE" @5(77)
     | @6(76,5) QS
     ;
cfsns : cfsn cfsns
      | "," cfsn cfsns
      |
      ;
cfsnv : cfsn
      | "(" cfsns ")"
      ;
h78b :  @19(3,78) INT
     | "ALT" @19(5,78)
     | FMT @19(5,78)
     ;
h78r : "TO" @19(2,78) @20(0,32767) INT h78y
     |
     ;
h78y : "BY" h78b
     |
     ;
h78i : @19(1,78) @20(0,32767) @7(78,1) INT h78r @19(4,78)
     ;
h78e : h78i
     ;
h78m : "," h78i h78m
     | h78i h78m
     |
     ;
h78q : h78e h78q
     | "," h78e h78q
     |
     ;
h78 : h78i h78m
    | "(" h78q ")"
    ;
outopts1 : "SUMMARY" "=" @30(8) @30(18) @15(1,2) tabname tabopts @17(1,2) @30(118)
         | "OUTSUM$" "=" @30(8) @30(18) @15(1,2) tabname tabopts @17(1,2) @30(118)
         | "SIMSTAT" "=" @30(8) @30(18) @15(2,2) tabname tabopts @17(2,2) @30(118)
         | "OUTSIMSTAT$" "=" @30(8) @30(18) @15(2,2) tabname tabopts @17(2,2) @30(118)
         | "SIMVAL" "=" @30(8) @30(18) @15(3,2) tabname tabopts @17(3,2) @30(118)
         | "SIMVALUE" "=" @30(8) @30(18) @15(3,2) tabname tabopts @17(3,2) @30(118)
         | "OUTSIMVAL$" "=" @30(8) @30(18) @15(3,2) tabname tabopts @17(3,2) @30(118)
         | "SIMDENS" "=" @30(8) @30(18) @15(4,2) tabname tabopts @17(4,2) @30(118)
         | "OUTSIMDENS$" "=" @30(8) @30(18) @15(4,2) tabname tabopts @17(4,2) @30(118)
         | "BANDWIDTH" "=" @6(5,1) numval
         | "BWDTH$" "=" @6(5,1) numval
         | "NDENSITY" "=" @6(6,1) INT
         | "NPOINTS$" "=" @6(6,1) INT
         | "KERNEL" "=" @6(7,3,32) NAMEX
         | "EVTSTATS" @5(8) evtopt
         | "ALPHA" "=" @6(10,1) numval
         | "PCTLDEF" "=" @6(11,1) INT
         | "PCTL$" "=" @6(11,1) INT
         | "BASECELLS" "=" @30(8) @30(18) @15(12,2) tabname tabopts @17(12,2) @30(118)
         | "OUTBASECELLS$" "=" @30(8) @30(18) @15(12,2) tabname tabopts @17(12,2) @30(118)
         | "NODENSOPTIMIZE$" @5(13)
         | "SCEN" "=" @30(8) @30(18) @15(14,2) tabname tabopts @17(14,2) @30(118)
         | "OUTSCEN$" "=" @30(8) @30(18) @15(14,2) tabname tabopts @17(14,2) @30(118)
         | "SCENARIOANALYSISDATA" "=" @30(8) @30(18) @15(15,1) tabname tabopts @17(15,1) @30(118)
         | "SCENANALDATA$" "=" @30(8) @30(18) @15(15,1) tabname tabopts @17(15,1) @30(118)
         | "SIMRFIM" "=" @30(8) @30(18) @15(16,2) tabname tabopts @17(16,2) @30(118)
         | "OUTSIMRFIM$" "=" @30(8) @30(18) @15(16,2) tabname tabopts @17(16,2) @30(118)
         | "SENS$" "=" @30(8) @30(18) @15(17,2) tabname tabopts @17(17,2) @30(118)
         | "VARS" "=" "(" @8(18,9) vl18s ")"
         | "OUTVARS2$" "=" "(" @8(19,9) vl19s ")"
         | "THETA" @33(20,1)
         | "NOTHETA" @33(20,0)
         | "CROSSGAMMAS" @33(21,1)
         | "HESSIAN$" @33(21,1)
         | "NOCROSSGAMMAS" @33(21,0)
         | "NOHESSIAN$" @33(21,0)
         | "OUTDETAILS$" "=" @30(8) @30(18) @15(22,2) tabname tabopts @17(22,2) @30(118)
         | "PLVECTOR$" @5(23)
         | "PLVECTOR2$" @5(56)
         | "PLVECTOR3$" @5(57)
         | "PLVECTOR4$" @5(58)
         | "INSTVARS" "=" "(" @8(24,9) vl24s ")" @5(25)
         | "TRANSPOSE" "=" "(" trsets ")" @5(26)
         | "SIMSTAT_TRANSPOSE" "=" @30(8) @30(18) @15(30,2) tabname tabopts @17(30,2) @30(118)
         | "SIMSTAT_TRANS$" "=" @30(8) @30(18) @15(30,2) tabname tabopts @17(30,2) @30(118)
         | "NOTRANSPOSE" @5(31)
         | "OUTCOLINFO$" "=" @30(8) @30(18) @15(32,2) tabname tabopts @17(32,2) @30(118)
         | "COLINFO$" "=" @30(8) @30(18) @15(32,2) tabname tabopts @17(32,2) @30(118)
         | "COLNAMES$" "=" "(" @8(34,9) vl34s ")" @5(33)
         | "ACTIVESCENS$" "=" "(" @8(36,9) vl36s ")" @5(35)
         | "ALGAPS" "=" @30(8) @30(18) @15(37,2) tabname tabopts @17(37,2) @30(118)
         | "CASHFLOW" "=" @30(8) @30(18) @15(38,2) tabname tabopts @17(38,2) @30(118)
         | "OUTCASHFLOW$" "=" @30(8) @30(18) @15(38,2) tabname tabopts @17(38,2) @30(118)
         | "SCENSTODELETE$" "=" "(" @8(40,9) vl40s ")" @5(39)
         | "UPDATESCENS$" "=" @30(8) @30(18) @15(41,1) tabname tabopts @17(41,1) @30(118)
         | "ALLMITIGATION" "=" @30(8) @30(18) @15(42,2) tabname tabopts @17(42,2) @30(118)
         | "OUTALLMITIGATION$" "=" @30(8) @30(18) @15(42,2) tabname tabopts @17(42,2) @30(118)
         | "FILTERDUPCHK$" "=" @30(8) @30(18) @15(43,2) tabname tabopts @17(43,2) @30(118)
         | "STATES" "=" @30(8) @30(18) @15(44,2) tabname tabopts @17(44,2) @30(118)
         | "COLINFOLIMIT$" "=" @6(45,1) INT
         | "DROPFILTERED$" @5(46)
         | "EXPMEAS" "=" @30(8) @30(18) @15(47,2) tabname tabopts @17(47,2) @30(118)
         | "USERSTATS" usopt usopts
         | "TRANSMATBALANCEDATA$" "=" @30(8) @30(18) @15(59,2) tabname tabopts @17(59,2) @30(118)
         | "DVAR" "=" @30(8) @30(18) @15(60,2) tabname tabopts @17(60,2) @30(118)
         | "HORIZON_INDEXES" "=" @8(61,4) h61
         | "HORIZON_INDEX" "=" @8(61,4) h61
         | "SCENTRANS" "=" @30(8) @30(18) @15(63,2) tabname tabopts @17(63,2) @30(118)
         | "OUTQUADS$" "=" @30(8) @30(18) @15(64,2) tabname tabopts @17(64,2) @30(118)
         | "HIERARCHY" "=" @6(70,3,32) NAMEX
         | "SCENARIO_NAMES" "=" "(" @8(72,9) vl72s ")" @5(71)
         | "CASHFLOW_LEGS" "=" "(" @8(73,9) vl73s ")"
         | "CFDATES" "=" "(" @6(74,1) DATE "-" @6(75,1) DATE ")"
         | "CFSCENNAME" "=" cfsnv
         | "CFSCENNAMES" "=" cfsnv
         | "CFHORIZONS" "=" @8(78,4) h78
         | "CFHORIZON" "=" @8(78,4) h78
         ;
outopts : outopts1 outopts
        |
        ;
ldscn : @7(65,3,32) NAMEX ldsdata
      ;
ldsdv : NAMEX
      | COMPOUND
      ;
ldsdata : "(" "DATA" "=" @7(66,5,32) ldsdv ")" @24(67,1)
        | @24(67,-1)
        ;
ldscns : ldscn ldscns
       | "," ldscn ldscns
       |
       ;
ldopt : "(" ldscns ")" @31(68,65) @31(69,66)
      |
      ;
saopts1 : "DATA" "=" @30(8) @30(18) @15(15,1) tabname tabopts @17(15,1) @30(118)
        | "LOADDATA" @5(62) ldopt
        | "UPDATESCENS$" "=" @30(8) @30(18) @15(41,1) tabname tabopts @17(41,1) @30(118)
        | "ACTIVESCENS$" "=" "(" @8(36,9) vl36s ")" @5(35)
        | "SCENSTODELETE$" "=" "(" @8(40,9) vl40s ")" @5(39)
        ;
saopts : saopts1 saopts
       |
       ;
qmm6 : @6(6,1) INT
     | "MAX" @33(6,-1)
     | "MIN" @33(6,1)
     ;
qmm7 : @6(7,1) INT
     | "MAX" @33(7,-1)
     | "MIN" @33(7,1)
     ;
qordhor : "BASECASE" @33(8,-1)
        | @20(0,32767) @6(8,1) INT
        ;
qotype : "OUTVAR" @33(14,0)
       | "INSTVAR" @33(14,1)
       | "COMPUTED" @33(14,2)
       | "BENCHMARK" @33(14,3)
       ;
qord : "HORIZON" "=" qordhor
     | "HORIZONS" "=" qordhor
     | "COLUMN" "=" @6(16,5) QS
     | "OUTVAR" "=" @6(9,5) QS
     | "CUBE" "=" @20(0) @6(15,1) INT
     | "STATISTIC" "=" @6(10,5) QS
     | "STAT" "=" @6(10,5) QS
     | "ASCENDING" @33(12,0)
     | "DESCENDING" @33(12,1)
     | "ABS" @33(13,1)
     | "ABSOLUTE" @33(13,1)
     | "OUTVARTYPE" "=" qotype
     | "TYPE" "=" qotype
     | "SCENARIO" "=" @6(18,5) QS
     | "RESULTSET" "=" @6(19,5) QS
     ;
qords : qord qords
      | "," qord qords
      |
      ;
qopt : "FIRSTSET$" "=" qmm6
     | "OBS$" "=" qmm7
     | "NUMSETS$" "=" qmm7
     | "CUBENUM$" "=" @20(0) @6(17,1) INT
     | "ORDERSETBY$" "=" "(" qords ")" @33(11,1)
     | "BATCHBY" "=" @6(20,3,32) NAMEX
     ;
qopts : qopt qopts
      | "," qopt qopts
      |
      ;
qparen : "(" qopts ")"
       |
       ;
qlabel : @8(1,5) @7(1,5) QS
       |
       ;
qnval : "=" @24(5,1) @7(4,5) QS
      | @24(5,0)
      ;
qnames : @7(3,3,32) NAMEX qnval qnames
       |
       ;
qnames0 : @8(3,9) @7(3,3,32) NAMEX qnval qnames
        |
        ;
qslash : "/" qopts
       |
       ;
tf42 : "TRUE" @33(42,1)
     | "FALSE" @33(42,0)
     ;
srch : "NONE" @33(46,0)
     | "EQUALS" @33(46,1)
     | "STARTSWITH" @33(46,2)
     | "ENDSWITH" @33(46,3)
     | "CONTAINS" @33(46,4)
     | "<" @33(46,5)
     | ">" @33(46,6)
     | "<=" @33(46,7)
     | ">=" @33(46,8)
     ;
srch2 : "NONE" @33(48,0)
      | "<" @33(48,5)
      | ">" @33(48,6)
      | "<=" @33(48,7)
      | ">=" @33(48,8)
      ;
tuici1 : @6(41,3,32) NAMEX
       | "TALLIESONLY" "=" tf42
       | "STARTINDEX" "=" @20(0) @6(43,1) INT
       | "PAGESIZE" "=" @20(0) @6(44,1) INT
       | "CUBE_ID" "=" @20(1) @6(51,1) INT
       | "SEARCH" srch @6(47,5) QS
       | "SEARCH2" srch2 @6(49,5) QS
       | "CLEARTALLIES" @33(45,1)
       | "EXCLUDEMISSING" @33(50,1)
       ;
tuici : tuici1 tuici
      |
      ;
tf31 : "TRUE" @33(31,1)
     | "FALSE" @33(31,0)
     ;
tf33 : "TRUE" @33(33,1)
     | "FALSE" @33(33,0)
     ;
vl29r : "-" @25(29) @7(29,9) NAMEX @26(29)
      |
      ;
vl29s : @7(29,9) NAMEX vl29r vl29s
      | "," @7(29,9) NAMEX vl29r vl29s
      |
      ;
tuipci1 : "PCI_COLNAMES" "=" "(" @8(29,9) vl29s ")"
        | "PCI_INFOLIMIT" "=" @20(1) @6(30,1) INT
        | "PCI_DROPFILTERED" "=" tf31
        | "PCI_CUBENUM" "=" @20(0) @6(32,1) INT
        | "PCI_NOSTRINGS" "=" tf33
        ;
tuipci : tuipci1 tuipci
       |
       ;
tuipf : @6(21,5) QS
      | @6(22,3,32) NAMEX
      |
      ;
tuiqnames : @7(3,3,32) NAMEX qnval tuiqnames
          |
          ;
tuiquery : tuiqnames0 qslash
         ;
tuiqnames0 : @8(3,9) @7(3,3,32) NAMEX qnval tuiqnames
           |
           ;
tuicache : "NONE" @33(39,0) @33(40,0)
         | "POSITIONS" @33(39,1) @33(40,0)
         | "STATES" @33(39,0) @33(40,1)
         | "SCENARIOS" @33(39,0) @33(40,1)
         | "ALL" @33(39,1) @33(40,1)
         ;
tuicw : "CACHE"
      | "CACHING"
      ;
tuisq : "/" tuicw "=" tuicache
      |
      ;
tuirfim : "MAXVARS" "=" @20(1,100) @6(62,1) INT
        |
        ;
tuidens1 : "DENSITY_HORIZON_IDX" "=" @20(-2) @6(39,1) INT
         | "DENSITY_OUTVAR_IDX" "=" @20(0) @6(40,1) INT
         ;
tuidens : tuidens1 tuidens
        |
        ;
il58s : @20(0,32767) @7(58,1) INT il58s
      | "," @20(0,32767) @7(58,1) INT il58s
      |
      ;
il58 : @20(0,32767) @7(58,1) INT
     | "(" il58s ")"
     ;
tuipcidx : "PORTCOLIDX" "=" @8(58,4) il58 tuipcidx
         |
         ;
tuiccw : "CUBE_ID" "=" @20(1) @6(24,1) INT @6(23,5) QS
       | @6(23,5) QS
       ;
cc2in : "IN" @24(53,1)
      | "NOTIN" @24(53,0)
      ;
cc2vals : @7(51,5) QS @24(55,1) cc2vals
        | "," @7(51,5) QS @24(55,1) cc2vals
        |
        ;
cc2valp : "(" cc2vals ")"
        |
        ;
cc2cond : @31(48,49) @31(52,53) @31(50,51) @31(54,55) @7(49,3,32) NAMEX cc2in cc2valp @24(55,-1)
        ;
cc2conds : cc2cond cc2conds
         |
         ;
cc2id : "CUBE_ID" "=" @20(1) @6(56,1) INT
      |
      ;
tuicc2 : cc2id cc2conds
       ;
tuiplv1 : "HORIZON" "=" @20(1,32767) @6(34,1) INT
        | "SORTORDER" "=" @20(0,1) @6(36,1) INT
        | "SORTCOLIDX" "=" @20(0,2) @6(35,1) INT
        | "OUTVAR" "=" @6(37,3,32) NAMEX
        | "STARTINDEX" "=" @20(1) @6(43,1) INT
        | "PAGESIZE" "=" @20(0) @6(44,1) INT
        ;
tuiplv : tuiplv1 tuiplv
       |
       ;
tl38s : @7(38,5) QS tl38s
      | "," @7(38,5) QS tl38s
      |
      ;
tl38 : @7(38,5) QS
     | "(" tl38s ")"
     ;
tuirfl : "RFLIST" "=" @8(38,5) tl38
       |
       ;
tuisens1 : "OUTVAR" "=" @6(37,3,32) NAMEX
         | "RFLIST" "=" "(" @8(28,9) vl28s ")"
         | "THETA" @33(26,1)
         ;
tuisens : tuisens1 tuisens
        |
        ;
tuidel1 : "CUBENUMBER" "=" @20(1) @6(57,1) INT
        | "OUTVAR" "=" @6(37,3,32) NAMEX
        | "RFLIST" "=" "(" @8(28,9) vl28s ")"
        ;
tuidel : tuidel1 tuidel
       |
       ;
vl59r : "-" @25(59) @7(59,9) NAMEX @26(59)
      |
      ;
vl59s : @7(59,9) NAMEX vl59r vl59s
      | "," @7(59,9) NAMEX vl59r vl59s
      |
      ;
tuipcn : "PORTCOLNAMES" "=" "(" @8(59,9) vl59s ")" tuipcn
       |
       ;
tuirfv1 : "CUBENUMBER" "=" @20(1) @6(57,1) INT
        | "HORIZON" "=" @20(1,32767) @6(34,1) INT
        | "RFLIST" "=" "(" @8(28,9) vl28s ")"
        | "SORTORDER" "=" @20(0,1) @6(36,1) INT
        | "SORTCOLUMN" "=" @6(63,3,32) NAMEX
        | "STARTINDEX" "=" @20(1) @6(43,1) INT
        | "PAGESIZE" "=" @20(0) @6(44,1) INT
        ;
tuirfv : tuirfv1 tuirfv
       |
       ;
tuireqs1 : "CLASSINFO" @5(1) tuici
         | "CLASSLIST" @5(2)
         | "ADDCOMPUTEDCOL" @5(3)
         | "DRIVERINFO" @5(4)
         | "OUTVARINFO" @5(5)
         | "PORTCOLINFO" @5(6) tuipci
         | "PORTFILTER" @5(7) tuipf
         | "QUERY" @5(8) tuiquery
         | "STRESSQUERY" @5(9) tuisq
         | "RISKFACTORS" @5(10)
         | "STATISTICS" @5(11)
         | "UIDEFAULTS" @5(12)
         | "RFIM" @5(13) tuirfim
         | "DENSITY" @5(14) tuidens
         | "PORTQUERY2" @5(15) tuipcidx qslash
         | "HORIZONS" @5(16)
         | "CCWHERE" @5(17) tuiccw
         | "CCFILTER2" @5(18) tuicc2
         | "RFVOLLIST" @5(19)
         | "PORTCOLS" @5(20) tuipcidx
         | "COMPVARINFO" @5(21)
         | "PLVECTORQUERY" @5(22) tuiplv
         | "EXTLINKS" @5(23)
         | "HISTECONDATA" @5(24) tuirfl
         | "RISKFACTORGROUPS" @5(25)
         | "DEFAULTFILTER" @5(26)
         | "SENSITIVITIES" @5(27) tuisens
         | "DELTAS" @5(28) tuidel
         | "PORTCOL_STR" @5(29) tuipcn
         | "PORTCOLINFO_STR" @5(30) tuipci
         | "PORTQUERY_STR" @5(31) tuipcn qslash
         | "RFHISTDATASET" @5(32) "PATH" "=" @6(60,5) QS "DATASET" "=" @6(61,5) QS
         | "RFVALUES" @5(33) tuirfv
         | "APIVERSION2" "=" @20(0) @6(27,1) INT
         ;
tuireqs : tuireqs1 tuireqs
        |
        ;
il2s : @20(1,32767) @7(2,1) INT il2s
     | "," @20(1,32767) @7(2,1) INT il2s
     |
     ;
il2 : @20(1,32767) @7(2,1) INT
    | "(" il2s ")" @31(1,2)
    ;
nt5i : @7(5,3,32) NAMEX @24(4,2)
     | @7(5,5) QS @24(4,1)
     ;
nt5s : nt5i nt5s
     | "," nt5i nt5s
     |
     ;
nt5 : nt5i
    | "(" nt5s ")" @31(3,5)
    ;
nt8i : @7(8,3,32) NAMEX @24(7,2)
     | @7(8,5) QS @24(7,1)
     ;
nt8s : nt8i nt8s
     | "," nt8i nt8s
     |
     ;
nt8 : nt8i
    | "(" nt8s ")" @31(6,8)
    ;
nt11i : @7(11,3,32) NAMEX @24(10,2)
      | @7(11,5) QS @24(10,1)
      ;
nt11s : nt11i nt11s
      | "," nt11i nt11s
      |
      ;
nt11 : nt11i
     | "(" nt11s ")" @31(9,11)
     ;
uimtm : "YES" @33(12,0)
      | "NO" @33(12,1)
      ;
uipci : @7(16,3,32) NAMEX @24(15,2)
      ;
uipcs : uipci uipcs
      | "," uipci uipcs
      |
      ;
uipc : uipci
     | "(" uipcs ")" @31(14,16)
     ;
uidopts1 : "HORIZONS" "=" @8(2,4) il2
         | "HORIZON" "=" @8(2,4) il2
         | "OUTVARS" "=" @8(5,5) nt5
         | "OUTVAR" "=" @8(5,5) nt5
         | "CROSSCLASSVARS" "=" @8(8,5) nt8
         | "CROSSCLASSVAR" "=" @8(8,5) nt8
         | "STATS" "=" @8(11,5) nt11
         | "STATISTICS" "=" @8(11,5) nt11
         | "STAT" "=" @8(11,5) nt11
         | "STATISTIC" "=" @8(11,5) nt11
         | "MTM" "=" uimtm
         | "MARKTOMARKET" "=" uimtm
         | "HORIZONLABELS" "=" @30(8) @30(18) @15(13,1) tabname tabopts @17(13,1) @30(118)
         | "PORTCOLS" "=" @8(16,9) uipc
         | "PORTCOL" "=" @8(16,9) uipc
         | "MAXQUADS" "=" @20(-1,64) @6(17,1) INT
         ;
uidopts : uidopts1 uidopts
        |
        ;
rsov : @7(12,3,32) NAMEX @24(10,1)
     ;
rsovs : rsov rsovs
      | "," rsov rsovs
      |
      ;
rsovv : rsov
      | "(" rsovs ")"
      ;
rshi : @20(1,32767) @7(16,1) INT @24(14,1)
     ;
rshs : rshi rshs
     | "," rshi rshs
     |
     ;
rshv : rshi
     | "(" rshs ")"
     ;
rspart : "OUTVAR" "=" rsovv
       | "OUTVARS" "=" rsovv
       | "HORIZON" "=" rshv
       | "HORIZONS" "=" rshv
       ;
rsparts : rspart rsparts
        |
        ;
rstatw : "STAT"
       | "STATISTIC"
       ;
restr : rstatw "=" @7(8,3,32) NAMEX rspart rsparts @24(10,-1) @24(14,-1)
      ;
restrs : restr restrs
       | "," restr restrs
       |
       ;
restrv : restr
       | "(" restrs ")"
       ;
nt2i : @7(2,3,32) NAMEX @24(3,2)
     | @7(2,5) QS @24(3,1)
     ;
nt2s : nt2i nt2s
     | "," nt2i nt2s
     |
     ;
nt2 : nt2i
    | "(" nt2s ")" @31(1,2)
    ;
statopts1 : "KEEP" "=" @8(2,5) nt2
          | "DROP" "=" @8(5,5) nt5
          | "RESTRICT" "=" @8(8,9) @8(12,9) @8(16,4) @31(7,8) @31(9,10) @31(11,12) @31(13,14) @31(15,16) restrv
          ;
statopts : statopts1 statopts
         |
         ;
pfcpu : @20(1,256) @6(1,1) INT
      | "MIN" @5(3)
      | "MAX" @5(4)
      | "ACTUAL" @5(5)
      ;
pfnodes : @6(3,1) numval
        | "ALL" @33(3,-1)
        ;
pfthr : @20(1,256) @6(4,1) INT
      | "CPUCOUNT$" @33(4,-1)
      ;
pfpemb : "=" @6(14,5) QS
       |
       ;
pfunit : "B" @5(16)
       | "K" @5(17)
       | "M" @5(18)
       | "G" @5(19)
       |
       ;
en18 : "SYM" @33(18,1)
     | "SYMMETRIC" @33(18,1)
     | "ASYM" @33(18,2)
     | "ASYMMETRIC" @33(18,2)
     | "ASYM2$" @33(18,3)
     | "UDF$" @33(18,4)
     | "CLIENT" @33(18,5)
     ;
pfeff : @20(0) @6(19,1) INT
      | "NONE" @33(19,-1)
      ;
en20x : "MAPRED" @33(20,1)
      | "SPARK" @33(20,2)
      ;
perfopts1 : "CPUCOUNT$" "=" pfcpu
          | "PAGESIZE" "=" @20(10) @6(2,1) INT
          | "NODES" "=" pfnodes
          | "NNODES" "=" pfnodes
          | "NTHREADS" "=" pfthr
          | "THREADS" "=" pfthr
          | "BUFSIZE" "=" @20(1) @6(5,1) INT
          | "NTRIES" "=" @20(1) @6(6,1) INT
          | "NUMTRIES" "=" @20(1) @6(6,1) INT
          | "GRIDHOST" "=" @6(7,5) QS
          | "HOST" "=" @6(7,5) QS
          | "ROOTNODE" "=" @6(8,5) QS
          | "ROOT$" "=" @6(8,5) QS
          | "INSTALLLOC" "=" @6(9,5) QS
          | "INSTALL" "=" @6(9,5) QS
          | "INSTALLOC" "=" @6(9,5) QS
          | "PATH" "=" @6(10,5) QS
          | "LOCALPATH" "=" @6(10,5) QS
          | "GRIDTIMEOUT" "=" @20(1,3600) @6(11,1) INT
          | "TIMEOUT" "=" @20(1,3600) @6(11,1) INT
          | "DATA" "=" @6(12,5) QS
          | "DATASERVER" "=" @6(12,5) QS
          | "COMMIT" "=" @6(13,1) numval
          | "PEMBSERVER" pfpemb @5(15)
          | "PEMB" pfpemb @5(15)
          | "AFFINITY$" @5(14)
          | "DATAMEMLIMIT$" "=" @20(1) @6(15,1) INT pfunit
          | "BYTESPERCHAR$" "=" @20(1,4) @6(17,1) INT
          | "BPC" "=" @20(1,4) @6(17,1) INT
          | "GRIDMODE" "=" en18
          | "MODE" "=" en18
          | "EFFECTIVECONNECTIONS$" "=" pfeff
          | "PLATFORM" "=" en20x
          | "DETAILS" @5(6)
          | "NOTIMING$" @5(7)
          | "PERFSTATUS$" @5(8)
          | "FORCE$" @5(10)
          | "GPCHAREXPAND$" @5(20)
          | "RANDOMNODES$" @5(21)
          | "ALLDETAILS$" @5(9) @5(6)
          ;
perfopts : perfopts1 perfopts
         |
         ;
trlev : "STATEMENTS" @33(1,0)
      | "STMTS" @33(1,0)
      | "OPERATIONS" @33(1,1)
      | "OPS" @33(1,1)
      ;
trm : @7(2,3,32) NAMEX
    | "(" trms ")"
    ;
trms : @7(2,3,32) NAMEX trms
     | "," @7(2,3,32) NAMEX trms
     |
     ;
tri : @7(7,5) QS
    | "(" tris ")"
    ;
tris : @7(7,5) QS tris
     | "," @7(7,5) QS tris
     |
     ;
yn6 : "YES" @33(6,1)
    | "NO" @33(6,0)
    ;
trcopts1 : "LEVEL" "=" trlev
         | "METHODS" "=" @8(2,5) @31(5,2) trm
         | "METHOD" "=" @8(2,5) @31(5,2) trm
         | "INSTIDS" "=" @8(7,5) @31(8,7) tri
         | "INSTID" "=" @8(7,5) @31(8,7) tri
         | "NODE" "=" @20(0) @6(3,1) INT
         | "MAXPRINT" "=" @20(1) @6(4,1) INT
         | "SUBORDINATE_METHODS" "=" yn6
         | "START_HOR" "=" @20(0) @6(9,1) INT
         | "STOP_HOR" "=" @20(0) @6(10,1) INT
         | "START_REP" "=" @20(0) @6(11,1) INT
         | "STOP_REP" "=" @20(0) @6(12,1) INT
         ;
trcopts : trcopts1 trcopts
        |
        ;
cubeopts1 : "DESCRIPTOR" "=" @6(1,5) QS
          | "FILESPREFIX" "=" @6(2,5) QS
          | "RESULTSET" "=" @7(3,3,32) NAMEX
          ;
cubeopts : cubeopts1 cubeopts
         |
         ;
hr2i : @19(1,2) @7(2,1) numval hr2r @19(4,2)
     ;
hr2r : "TO" @19(2,2) numval hr2y
     |
     ;
hr2y : "BY" hr2b
     |
     ;
hr2b : @19(3,2) numval
     | "ALT" @19(5,2)
     | FMT @19(5,2)
     ;
hr2m : "," hr2i hr2m
     | hr2i hr2m
     |
     ;
hr2q : hr2i hr2q
     | "," hr2i hr2q
     |
     ;
hr2v : hr2i hr2m
     | "(" hr2q ")"
     ;
horopts1 : "RESULTSET" "=" hr2v
         ;
horopts : horopts1 horopts
        |
        ;
vl2r : "-" @25(2) @7(2,9) NAMEX @26(2)
     |
     ;
vl2s : @7(2,9) NAMEX vl2r vl2s
     | "," @7(2,9) NAMEX vl2r vl2s
     |
     ;
il4s : @20(0,32767) @7(4,1) INT il4s
     | "," @20(0,32767) @7(4,1) INT il4s
     |
     ;
il4 : @20(0,32767) @7(4,1) INT
    | "(" il4s ")"
    ;
inopts1 : "VALUES" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118)
        | "PRICES" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118)
        | "VARIABLES" "=" "(" @8(2,9) vl2s ")"
        | "VARS" "=" "(" @8(2,9) vl2s ")"
        | "NREPS" "=" @6(3,1) INT
        | "INTERVAL" "=" @6(5,3,32) NAMEX
        | "HORIZONS" @8(4,4)
        | "HORIZON" "=" @8(4,4) il4
        ;
inopts : inopts1 inopts
       |
       ;
parm : @6(1,3,32) NAMEX "DATA" "=" @30(8) @30(18) @15(2,1) tabname tabopts @17(2,1) @30(118)
     | "LIST_TABLE" "=" @30(8) @30(18) @15(3,1) tabname tabopts @17(3,1) @30(118)
     ;
scv : "=" @6(4,3,32) NAMEX
    |
    ;
schopts1 : "DATA" "=" @30(8) @30(18) @15(2,1) tabname tabopts @17(2,1) @30(118)
         | "CROSSCLASSVAR" @6(3,3,32) NAMEX scv
         | "STATIC" @33(5,1)
         ;
schopts : schopts1 schopts
        |
        ;
uxreq : "REQUIRED" @24(5,1)
      | @24(5,-1)
      ;
uxmap : "TARGET" "=" @7(3,5) QS "SOURCE" "=" @7(4,3,32) NAMEX uxreq
      ;
uxmaps : uxmap uxmaps
       | "," uxmap uxmaps
       |
       ;
uxparms : "PARAMETERS" "=" "(" @31(6,5) uxmaps ")" uxparms
        |
        ;
cv2i : @7(2,3,32) NAMEX @24(3,2)
     | @7(2,5) QS @24(3,1)
     ;
cv2s : cv2i cv2s
     | "," cv2i cv2s
     |
     ;
cv2 : cv2i
    | "(" cv2s ")" @31(1,2)
    ;
cv5i : @7(5,3,32) NAMEX @24(6,2)
     | @7(5,5) QS @24(6,1)
     ;
cv5s : cv5i cv5s
     | "," cv5i cv5s
     |
     ;
cv5 : cv5i
    | "(" cv5s ")" @31(4,5)
    ;
cvopt : "KEEP" "=" @8(2,5) cv2
      | "DROP" "=" @8(5,5) cv5
      ;
hrroll : "ROLLUP_DATA" "=" @30(8) @30(18) @15(3,1) tabname tabopts @17(3,1) @30(118) hrroll
       |
       ;
vl1r : "-" @25(1) @7(1,9) NAMEX @26(1)
     |
     ;
vl1s : @7(1,9) NAMEX vl1r vl1s
     | "," @7(1,9) NAMEX vl1r vl1s
     |
     ;
vl3r : "-" @25(3) @7(3,9) NAMEX @26(3)
     |
     ;
vl3s : @7(3,9) NAMEX vl3r vl3s
     | "," @7(3,9) NAMEX vl3r vl3s
     |
     ;
bmhier : "YES" @33(2,1)
       | "NO" @33(2,0)
       | "(" @8(3,9) vl3s ")" @33(2,1)
       ;
bmroll : "REGULAR" @33(4,1)
       | "NONE" @33(4,0)
       ;
bmopts1 : "HIERARCHY" "=" bmhier
        | "HIERARCHIES" "=" bmhier
        | "ROLLUP" "=" bmroll
        ;
bmopts : bmopts1 bmopts
       |
       ;
cttcont : "PRICES" @33(5,0)
        | "POSITIONS" @33(5,1)
        ;
ctt1 : "TABLE" "=" @6(3,5) COMPOUND
     | "CONTENT" "=" cttcont
     | "REPLACE" @33(4,1)
     | "NOREPLACE" @33(4,0)
     ;
ctts : ctt1 ctts
     |
     ;
rgds : @7(2,5) COMPOUND rgds
     | "," @7(2,5) COMPOUND rgds
     |
     ;
rgdata : "=" "(" rgds ")"
       ;
rg1 : "DATA" rgdata
    | "DS$" rgdata
    | "PREAGG" @33(3,1)
    | "NOPREAGG" @33(3,0)
    ;
rgs : rg1 rgs
    |
    ;
niw : @7(2,5) QS niw
    | @7(3,9) NAMEX niw
    | "," niw
    |
    ;
niopts1 : "WORKERLIST" "=" "(" @8(2,5) @8(3,9) @31(1,2) niw ")"
        | "ROOTNODE" "=" @6(5,5) QS
        | "NODEDS" "=" @30(8) @30(18) @15(4,1) tabname tabopts @17(4,1) @30(118)
        ;
niopts : niopts1 niopts
       |
       ;
cidl : "STANDARD" @33(4,0)
     | "FOR_UI" @33(4,2)
     | "FILEINFO_ALLWORKERS" @33(4,4)
     ;
yn2 : "YES" @33(2,1)
    | "NO" @33(2,0)
    ;
yn3 : "YES" @33(3,1)
    | "NO" @33(3,0)
    ;
ciopts1 : "OUT" "=" @30(8) @30(18) @15(1,2) tabname tabopts @17(1,2) @30(118)
        | "PRINT" "=" yn2
        | "TOPONLY" "=" yn3
        | "DETAIL_LEVEL" "=" cidl
        ;
ciopts : ciopts1 ciopts
       |
       ;
cctype : "NUM" @33(3,1)
       | "CHAR" "(" @6(4,1) INT ")" @33(3,0)
       ;
ccopts1 : "NAME" "=" @6(1,3,32) NAMEX
        | "EXPR" "=" @6(2,5) QS
        | "TYPE" "=" cctype
        ;
ccopts : ccopts1 ccopts
       |
       ;
fdnames : @7(2,3,32) NAMEX fdnames
        |
        ;
fdlist : @8(2,9) @31(1,2) @7(2,3,32) NAMEX fdnames
       |
       ;
pfi : @7(2,3,32) NAMEX @24(3,2) pfi
    | @7(2,5) QS @24(3,1) pfi
    |
    ;
pflist : @8(2,5) @31(1,2) @7(2,3,32) NAMEX @24(3,2) pfi
       | @8(2,5) @31(1,2) @7(2,5) QS @24(3,1) pfi
       |
       ;
cfin : "IN" @24(6,1)
     | "NOTIN" @24(6,0)
     ;
cfvals : @7(4,5) QS @24(8,1) cfvals
       | "," @7(4,5) QS @24(8,1) cfvals
       |
       ;
cfvalp : "(" cfvals ")"
       |
       ;
cfcond : @31(1,2) @31(3,4) @31(5,6) @31(7,8) @7(2,3,32) NAMEX cfin cfvalp @24(8,-1)
       ;
cfconds : cfcond cfconds
        |
        ;
cfwhere : "WHERE" @6(9,5) QS
        | cfcond cfconds
        ;
cfbody : "CUBE_ID" "=" @20(1) @6(10,1) INT cfwhere
       | "WHERE" @6(9,5) QS
       | cfcond cfconds
       |
       ;
ccvr : "-" @25(1) @7(1,9) NAMEX @26(1)
     |
     ;
ccvs : @7(1,9) NAMEX ccvr ccvs
     |
     ;
vnlwd : "SNAPSHOT" @33(8,1)
      | "INCREMENTAL" @33(8,0)
      ;
vnldf : NAMEX
      | QS
      ;
vnlopts1 : "HOST" "=" @6(1,5) QS
         | "PORT" "=" @6(2,1) INT
         | "POSITIONQRYNAME" "=" @6(3,5) QS
         | "POSITIONSQRYNAME$" "=" @6(3,5) QS
         | "POSQRYNAME$" "=" @6(3,5) QS
         | "POSITIONWINDOW" "=" @6(4,5) QS
         | "POSITIONSWINDOW$" "=" @6(4,5) QS
         | "POSWINDOW$" "=" @6(4,5) QS
         | "POSITIONNUM" "=" @6(5,1) INT
         | "POSNUM$" "=" @6(5,1) INT
         | "QUADRATICQRYNAME" "=" @6(6,5) QS
         | "QUADQRYNAME$" "=" @6(6,5) QS
         | "QUADRATICWINDOW" "=" @6(7,5) QS
         | "QUADWINDOW$" "=" @6(7,5) QS
         | "WINDOWDATA" "=" vnlwd
         | "VALUEQRYNAME" "=" @6(9,5) QS
         | "PRICEQRYNAME$" "=" @6(9,5) QS
         | "VALUEWINDOW" "=" @6(10,5) QS
         | "PRICEWINDOW$" "=" @6(10,5) QS
         | "DISCONNECT_FIELD$" "=" @6(11,5) vnldf
         | "DISCONNECT_VALUE$" "=" @6(12,5) QS
         | "DISCONNECT_COUNT$" "=" @6(13,1) INT
         ;
vnlopts : vnlopts1 vnlopts
        |
        ;
stmt : "OUTVARS" @2 ovopts ENDJB @4
     | "BY" @2 @8(0,3) bysort byitem byitems ENDJB @4
     | "OUTPUT" @3(79) outopts ENDJB @4
     | "SCENARIOANALYSISDATA" @3(79) saopts ENDJB @4
     | "QUERY" @3(21) qparen qlabel qnames0 qslash ENDJB @4
     | "TESTUI" @3(64) @30(21) tuireqs @30(121) ENDJB @4
     | "UIDEFAULTS" @3(18) @30(21) uidopts @30(121) ENDJB @4
     | "STATISTICS" @3(17) statopts ENDJB @4
     | "PERFORMANCE" @3(22) @33(21,13365) perfopts ENDJB @4
     | "TRACE" @3(13) trcopts ENDJB @4
     | "TRACE_DEBUG" @3(13) trcopts ENDJB @4
     | "CUBE" @3(4) cubeopts ENDJB @4
     | "HORIZON" @3(3) horopts ENDJB @4
     | "HORIZONS" @3(3) horopts ENDJB @4
     | "INPUT" @3(9) inopts ENDJB @4
     | "PARAMETER" @3(4) parm ENDJB @4
     | "SCHEMA" @3(6) @6(1,3,32) NAMEX schopts ENDJB @4
     | "UIEXTLINK" @3(7) @6(1,5) QS "URL" "=" @6(2,5,512) QS uxparms ENDJB @4
     | "COMPVARS" @3(7) cvopt ENDJB @4
     | "HIERARCHY" @3(4) @6(2,3,32) NAMEX "(" @8(1,9) vl1s ")" hrroll ENDJB @4
     | "BENCHMARKS" @3(5) "DATA" "=" @30(8) @30(18) @15(1,1) tabname tabopts @17(1,1) @30(118) bmopts ENDJB @4
     | "CUBETOTABLE$" @3(7) ctt1 ctts ENDJB @4
     | "REGISTER" @3(4) @8(2,5) rg1 rgs @31(1,2) ENDJB @4
     | "NODEINFO" @3(6) niopts ENDJB @4
     | "CUBEINFO" @3(5) ciopts ENDJB @4
     | "COMPUTEDCOL$" @3(5) ccopts ENDJB @4
     | "FILTERDUPCHK$" @3(3) fdlist ENDJB @4
     | "PORTFILTER" @3(4) pflist ENDJB @4
     | "PORTDETAILSFILTER" @3(4) pflist ENDJB @4
     | "DETAILSFILTER" @3(4) pflist ENDJB @4
     | "CROSSCLASSFILTER" @3(11) cfbody ENDJB @4
     | "CCFILTER$" @3(11) cfbody ENDJB @4
     | "CROSSCLASSVARS" @3(2) @8(1,9) ccvs ENDJB @4
     | "VNL" @3(14) vnlopts ENDJB @4
     | "QRVNL" @3(14) vnlopts ENDJB @4
     | "TAVREL" @3(146) @1 @30(21) popts @30(121) ENDJB @4
     ;
stmts : stmt stmts
      |
      ;
