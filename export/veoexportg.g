# The grammar of the export procedure's statements: the procedure statement
# VEOEXPORT (its options follow the procedure keyword, so the step begins
# with them), USERSTAT and UKXEXPORT. Compiled by grammargen into the tables
# veoexportg hands to the host parser; the slots and flags below are what
# the procedure reads.
#
# VEOEXPORT (12 slots): 0 environment name, 1 project, 2 item-store library,
# 3 dump fileref, 4 format fileref, 5 seed count, 7 macros (1 YES, 0 NO),
# 8 submit trace (1, 0), 9 model names; flags 0 PROJECT, 1 DATA, 2 MONTE,
# 3 NONE, 4 RMB_OVERRIDE of ONLY=.
# USERSTAT (4 slots): 0 name, 1 function, 2 distribution code, 3 label.
# UKXEXPORT (12 slots): 0 environment table, 1 method table, 2 name, 3 label,
# 4 debug JSON, 5 portfolio source, 6 debug display, 7 debug node,
# 8 antithetic.
#
# Names are scanned with keywords off (mode 8 holds for one token), so that
# an environment or a statistic may be called DATA or NONE. Repairs never
# insert a keyword: a broken option is dropped rather than made up, and a
# missing ";" is put back.
%name veoexportg
%insert ENDJB 5
%insert keywords 127
%punct "(" ")" "="
%keywords "VEOEXPORT" "ENVIRONMENT" "ENV" "PROJECT" "ITEMSTORELOCATION" "EXPPROJLIB" "CONTENTS" "DUMP"
%keywords "FORMATXML" "NSEEDS" "ONLY" "DATA" "MONTE" "NONE" "RMB_OVERRIDE" "EXPORTMACROS"
%keywords "YES" "NO" "TRACESUBMITS" "MODEL" "MODELS" "USERSTAT" "FUNC" "DIST_TYPE"
%keywords "LABEL" "STANDARD" "CONTRIB" "WITHOUT" "UNSORTED" "RAW" "UKXEXPORT" "ENVTABLE"
%keywords "METHODSTABLE" "NAME" "DEBUG_JSON" "PORTSOURCES" "PORTFOLIO" "DEBUG_DISPLAY" "DEBUG_NODE" "USE_ANTITHETIC"

step : @3(12) @1 vopts ENDJB @4 stmts ;

stmts : stmt stmts
      |
      ;
stmt : "USERSTAT" @3(4) @30(8) @6(0,3,32) NAMEX
       "FUNC" "=" @30(8) @6(1,3,32) NAMEX
       "DIST_TYPE" "=" dist ulabel ENDJB @4
     | "UKXEXPORT" @3(12) uopts ENDJB @4
     ;

# ---- VEOEXPORT
vopts : vopt vopts
      |
      ;
vopt : envkw "=" @30(8) @6(0,3,41) envname
     | "PROJECT" "=" @30(8) @6(1,3,32) NAMEX
     | libkw "=" @30(8) @6(2,2) NAMEX
     | dumpkw "=" @30(8) @6(3,2) NAMEX
     | "FORMATXML" "=" @30(8) @6(4,2) NAMEX
     | "NSEEDS" "=" @6(5,1) number
     | "ONLY" "=" only
     | "EXPORTMACROS" "=" yesno7
     | "TRACESUBMITS" "=" yesno8
     | modelkw "=" @8(9,5) models
     ;
envkw : "ENVIRONMENT" | "ENV" ;
libkw : "ITEMSTORELOCATION" | "EXPPROJLIB" ;
dumpkw : "CONTENTS" | "DUMP" ;
modelkw : "MODEL" | "MODELS" ;
envname : NAMEX
        | COMPOUND
        | QS
        ;
number : INT | NBR | DATE | TIME | DATETIME ;
only : onlyword
     | "(" onlyword onlywords ")"
     ;
onlywords : onlyword onlywords
          |
          ;
onlyword : "PROJECT" @5(0)
         | "DATA" @5(1)
         | "MONTE" @5(2)
         | "NONE" @5(3)
         | "RMB_OVERRIDE" @5(4)
         ;
yesno7 : "YES" @33(7,1)
       | "NO" @33(7,0)
       ;
yesno8 : "YES" @33(8,1)
       | "NO" @33(8,0)
       ;
models : @30(8) @7(9,5,41) modelname
       | "(" modelitems ")"
       ;
modelitems : @30(8) @7(9,5,41) modelname modelitems
           |
           ;
modelname : NAMEX | COMPOUND ;

# ---- USERSTAT
dist : "STANDARD" @33(2,1)
     | "WITHOUT" @33(2,2)
     | "CONTRIB" @33(2,3)
     | "UNSORTED" @33(2,5)
     | "RAW" @33(2,5)
     | "NONE" @33(2,5)
     ;
ulabel : "LABEL" "=" @6(3,5,256) QS
       |
       ;

# ---- UKXEXPORT
uopts : uopt uopts
      |
      ;
uopt : "ENVTABLE" "=" @30(8) @30(18) @15(0,2) tabname tabopts @17(0,2) @30(118)
     | "METHODSTABLE" "=" @30(8) @30(18) @15(1,2) tabname tabopts @17(1,2) @30(118)
     | "NAME" "=" @30(8) @6(2,3,32) NAMEX
     | "LABEL" "=" @6(3,5,256) QS
     | "DEBUG_JSON" "=" "YES" @33(4,1)
     | portkw "=" @30(8) @6(5,3,32) NAMEX
     | "DEBUG_DISPLAY" "=" @6(6,5,256) QS
     | "DEBUG_NODE" "=" @6(7,5,256) QS
     | "USE_ANTITHETIC" "=" @33(8,1)
     ;
portkw : "PORTSOURCES" | "PORTFOLIO" ;
tabname : NAMEX
        | COMPOUND
        | QS
        | VLITERAL
        ;
tabopts : "(" @36(1,2) QS ")"
        |
        ;
