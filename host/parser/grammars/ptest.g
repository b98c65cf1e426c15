# A small procedure grammar for the parser's tests: a procedure statement
# with numbers, names, texts, flags, a table reference, a variable list, a
# number list with ranges and a signed seed; a statement that adds to the
# procedure statement's record; a statement with a library name and a
# two-level name; a keyword spelled with "$".
%name ptest

stmts    : stmt stmts
         | ;

stmt     : "PROC" @3(12) @1 popts ENDJB @4
         | "OUTV" @2 outvars ENDJB @4
         | "SHOW" @3(3) sopts ENDJB @4
         | "TOTABLE$" @3(2) ENDJB @4
         ;

popts    : popt popts
         | ;

popt     : "ALPHA" "=" @20(1,100) @6(1) INT
         | "NAME" "=" @6(2,3,8) NAMEX
         | "TITLE" "=" @6(3,5) QS
         | "DATA" "=" @30(8) @30(18) tabref @30(118)
         | "MODE" "=" mode
         | "VARS" "=" "(" @8(6,9) vars ")" @31(7,6)
         | "HOR" "=" @30(21) @8(8,4) numlist @30(121)
         | "SEED" "=" @30(21) @6(9) INT @30(121)
         | "WHEN" "=" @6(11) when
         | "FAST" @5(1)
         | "QUIET" @5(12)
         ;

tabref   : @15(4,1) tabname tabopts @17(4,1) ;
tabname  : NAMEX | COMPOUND | QS | VLITERAL ;
tabopts  : "(" @36(1,2) QS ")"
         | ;

mode     : "FAST" @33(5,1)
         | "SLOW" @33(5,0)
         ;

vars     : var vars
         | ;
var      : @7(6,9) NAMEX range ;
range    : "-" @25(6) @7(6,9) NAMEX @26(6)
         | ;

numlist  : numitem more ;
more     : "," numitem more
         | numitem more
         | ;
numitem  : @19(1) @7(8,1) num nrange @19(4) ;
num      : INT | NBR | DATE ;
nrange   : "TO" @19(2) num nstep
         | ;
nstep    : "BY" stepval
         | ;
stepval  : @19(3) num
         | "ALT" @19(5)
         ;

when     : DATE | DATETIME | TIME | MISSING ;

outvars  : @7(10,3) NAMEX outvars
         | ;

sopts    : sopt sopts
         | ;
sopt     : "LIB" "=" @6(0,2) NAMEX
         | "WHO" "=" @35(1,2) who
         ;
who      : NAMEX | COMPOUND ;
