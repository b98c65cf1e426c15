# The grammar of the supervisor tests' parsing procedure: the procedure
# statement (its options follow the procedure keyword in the session
# program), MODEL with an option of each kind (name, number, text, list of
# numbers) and SHOW. An inserted ";" is cheaper than a deleted keyword, so a
# missing ";" is put back rather than the next statement thrown away; an
# inserted statement keyword is never chosen, so an unknown
# statement is dropped rather than turned into a made-up one.
%name tparse
%insert ENDJB 5
%insert "MODEL" 127
%insert "SHOW" 127

step    : @3(2) @1 popts ENDJB @4 stmts ;

stmts   : stmt stmts
        | ;

stmt    : "MODEL" @3(4) mopts ENDJB @4
        | "SHOW" @3(1) sopts ENDJB @4
        ;

popts   : popt popts
        | ;
popt    : "OUT" "=" @6(0,3,32) NAMEX
        | "VERBOSE" @5(0)
        ;

mopts   : mopt mopts
        | ;
mopt    : "ID" "=" @6(0,3,32) NAMEX
        | "COUNT" "=" @6(1,1) INT
        | "TITLE" "=" @6(2,5) QS
        | "LEVELS" "=" "(" @8(3,4) levels ")"
        ;
levels  : level levels
        | ;
level   : @7(3,1) num ;
num     : INT | NBR ;

sopts   : "WHAT" "=" @6(0,3,32) NAMEX
        | ;
