# The method-compile grammar: the statements the host's method compiler
# parses with it, and the action points at which it calls back. Compiled by
# grammargen into the tables rsksmpg hands to the host compiler; action
# kinds 70 and 71 are the METHOD and BLOCK statements (rskcust), every
# other kind is the host compiler's own (qov/cmpa.h names them).
#
# Terminals are the 19 token classes, then keywords and punctuation in byte
# order of their texts, then the end marker.
#
# Choices of this grammar where the statement forms leave it open:
# - The text is a list of statements (the compiler runs the whole text in
#   one parse), so the start symbol derives the empty string.
# - The method language's own statements are their leading keyword or name
#   and any tokens up to the ";": host action 47 hands the statement's text
#   to the compiler's front end, which reads the language itself.
# - Every statement ends with host action 46 (or 47) before its ";": the
#   statement's source text goes to the host statement it made.
# - RUN and QUIT at the start of a statement end a group or the text.
%name rsksmpg
%routines any
%delete VLITERAL 10
%insert NAMEX 1
%insert QS 2
%insert INT 2
%insert NBR 4
%insert COMPOUND 5
%insert FMT 3
%insert DATE 50
%insert TIME 50
%insert DATETIME 50
%insert CATNAME 10
%insert YXUDS 10
%insert RESERVED1 10
%insert RESERVED2 10
%insert RESERVED3 10
%insert RESERVED4 10
%insert RESERVED5 10
%terminals "!" "!!" "$" "$NEVER$$$" "$notdoneyet$" "%$" "%%L" "%%TA" "%%Y" "&" "(" ")" "*" "**" "+"
%terminals "+=" "," "-" "." "/" "//$" ":" "<" "<=" "<>" "=" ">" "><" ">=" "@" "@@" "ABORT" "AFTER"
%terminals "AGE_INDEX" "ALLOCATION" "AND" "ARRAY" "AT" "ATTRIB" "BEGIN" "BEGINB" "BEGINBLOCK"
%terminals "BLKSIZE=" "BY" "CALL" "CHAR" "CHARACTER" "CMP$" "CMT" "COL=" "COLUMN=" "COMPUTED"
%terminals "COMPUTED_ROLLUP" "CONTINUE" "CONVERTMETHOD" "COPYMETHOD" "DATASET" "DEBUG$" "DEBUGD$"
%terminals "DEBUGP$" "DEBUGXG$" "DECLARE" "DEFAULT" "DELETE" "DELETEFUNC" "DELETEMETHOD"
%terminals "DELETESUBR" "DELFUNC$" "DELSUBR$" "DELTA" "DERFLOW$" "DESC" "DETAILS" "DICTIONARY"
%terminals "DNARY" "DO" "DOUBLE" "DROP" "DROPOVER" "DUPLICATE" "ELSE" "END" "ENDB" "ENDBLOCK"
%terminals "ENDFUNC" "ENDMETHOD" "ENDSUB" "EPSILON" "EQ" "EVALUATION" "EXTERNC" "FILE" "FILENAME="
%terminals "FILEVAR=" "FLOAT" "FLOW" "FLOWOVER" "FORMAT" "FUNC$" "FUNCTION" "GE" "GO" "GOTO" "GROUP"
%terminals "GT" "HASH" "HASHEXP" "HEADER=" "HITER" "IF" "IN" "INC" "INCLUDE" "INIT" "INPUT"
%terminals "INST_INIT" "INST_TERM" "INT$" "INTO" "KEEP" "KIND" "LABEL" "LE" "LEAVE" "LENGTH" "LINE="
%terminals "LINESIZE=" "LINESLEFT=" "LINK" "LIST" "LISTALL$" "LISTCODE" "LISTDEP" "LISTDER"
%terminals "LISTFUNC" "LISTP$" "LISTPROG" "LISTS$" "LISTSOURCE" "LISTSUBR" "LL=" "LOAN_INIT"
%terminals "LOAN_TERM" "LOG" "LONG" "LRECL=" "LS=" "LST$" "LT" "M" "MAIN" "MEMTRACE$" "METHOD"
%terminals "MITIGATE" "MITIGATING" "MOD" "MODEL" "MODEL_OVERRIDE" "MODFILE" "N=" "NE" "NODEBUG$"
%terminals "NODEBUGD$" "NODEBUGP$" "NODEBUGXG$" "NODERFLOW$" "NODETAILS" "NOFLOW" "NOLIST$"
%terminals "NOLISTALL$" "NOLISTCODE$" "NOLISTDEP$" "NOLISTDER$" "NOLISTPROG$" "NOLISTSOURCE$"
%terminals "NOMEMTRACE$" "NONSYM$" "NONSYMMETRIC" "NOPAD" "NOPRINT" "NOPRINTALL" "NOSYM" "NOSYMBOLS"
%terminals "NOT" "NOTIN" "NOTITLE" "NOTITLES" "NOTRACE" "NOXREF$" "NUMERIC" "OBJECT" "OF" "OLD" "OR"
%terminals "ORDERED" "OTHER" "OTHERWISE" "OUTARG$" "OUTARGS" "OUTCAT" "OUTLIB" "PAD" "PAGESIZE"
%terminals "PAGESIZE=" "POINTER$" "POSTLOAD" "POSTPRICE" "POSTPROCESS" "POSTVAR" "PREQUERY" "PRICE"
%terminals "PRICING" "PRINT" "PRINTALL" "PROJECT" "PS" "PS=" "PURGE" "PUT" "QUIT" "RECFM=" "REP"
%terminals "REPLACE" "RESET" "RETAIN" "RETURN" "ROLLUP" "RSKMTRX" "RUN" "RUNMETHOD" "SCORE"
%terminals "SCORING" "SELECT" "SHORT" "STARTMETHOD" "STATIC" "STATIC_INIT" "STOP" "STOPOVER"
%terminals "STRUCT" "SUB$" "SUBMIT" "SUBROUTINE" "SUBSTR" "SYM$" "SYMMETRIC" "TERM" "THEN"
%terminals "THREAD_INIT" "THREAD_TERM" "TO" "TRACE" "TRADE" "TRANS" "TYPE$" "UNTIL" "VARARG"
%terminals "VARARGS" "VARCHAR" "WHEN" "WHILE" "XREF" "[" "]" "^" "^<" "^=" "^>" "_ALL_"
%terminals "_CHARACTER_" "_CHAR_" "_NUMERIC_" "_PAGE_" "_PDV_" "_TEMPORARY_$" "__PGSEGMENT__"
%terminals "__PROCINSERT__" "{" "|" "||" "}" "~" "~<" "~=" "~>"

start : stmts ;
stmts : stmt stmts
      |
      ;
stmt : methodst @46 ENDJB
     | endmethodst @46 ENDJB
     | runmethodst @46 ENDJB
     | beginblockst @46 ENDJB
     | endblockst @46 ENDJB
     | deletest @46 ENDJB
     | copyst @46 ENDJB
     | convertst @46 ENDJB
     | rskmtrxst @46 ENDJB
     | optionsst @46 ENDJB
     | "QUIT" ENDJB
     | "RUN" ENDJB
     | @41(1) lead toks @47 ENDJB
     | ENDJB
     ;

# METHOD name [KIND= kind] [DESC= "label"]
methodst : @41(5) @70(100) @42 @41(14) methodkw @70(0) @67(1) NAMEX mopts ;
methodkw : "STARTMETHOD"
         | "METHOD"
         ;
mopts : mopt mopts
      |
      ;
mopt : kindkw "=" kindword
     | desckw "=" @70(2) QS
     ;
kindkw : "KIND"
       | "TYPE$"
       | "GROUP"
       ;
desckw : "DESC"
       | "LABEL"
       ;
kindword : @70(3,1) "INPUT"
         | @70(3,2) "TRANS"
         | @70(3,3) "PRICE"
         | @70(3,3) "PRICING"
         | @70(3,3) "EVALUATION"
         | @70(3,4) "PROJECT"
         | @70(3,5) "POSTVAR"
         | @70(3,5) "POSTPROCESS"
         | @70(3,6) "POSTPRICE"
         | @70(3,7) "SCORE"
         | @70(3,7) "SCORING"
         | @70(3,8) "MITIGATE"
         | @70(3,8) "MITIGATING"
         | @70(3,9) "TRADE"
         | @70(3,10) "ALLOCATION"
         | @70(3,11) "COMPUTED"
         | @70(3,12) "POSTLOAD"
         | @70(3,13) "MODEL"
         | @70(3,14) "MODEL_OVERRIDE"
         | @70(3,15) "PREQUERY"
         | @70(3,16) "COMPUTED_ROLLUP"
         | @70(3,17) "ROLLUP"
         ;

endmethodst : @41(8) @48 @70(1) @67(1) "ENDMETHOD" @42 @41(14) @70(101) @42 ;

# RUNMETHOD name [section]
runmethodst : @41(6) "RUNMETHOD" @70(4) NAMEX runsection @70(4,100) @43(0) @42 ;
runsection : @70(4,0) "INIT"
           | @70(4,1) "INST_INIT"
           | @70(4,1) "LOAN_INIT"
           | @70(4,1) "THREAD_INIT"
           | @70(4,1) "STATIC_INIT"
           | @70(4,2) "MAIN"
           | @70(4,3) "INST_TERM"
           | @70(4,3) "LOAN_TERM"
           | @70(4,3) "THREAD_TERM"
           | @70(4,4) "TERM"
           | @70(4,5) "AGE_INDEX"
           |
           ;

beginblockst : @41(14) beginkw blocksection @42 ;
beginkw : "BEGIN"
        | "BEGINB"
        | "BEGINBLOCK"
        ;
blocksection : @71(0,0) @67(1) "INIT"
             | @71(0,1) @67(1) "INST_INIT"
             | @71(0,1) @67(1) "LOAN_INIT"
             | @71(0,1) @67(1) "THREAD_INIT"
             | @71(0,1) @67(1) "STATIC_INIT"
             | @71(0,2) @67(1) "MAIN"
             | @71(0,3) @67(1) "INST_TERM"
             | @71(0,3) @67(1) "LOAN_TERM"
             | @71(0,3) @67(1) "THREAD_TERM"
             | @71(0,4) @67(1) "TERM"
             | @71(0,5) @67(1) "AGE_INDEX"
             ;
endblockst : @41(8) endblockkw @71(1) @67(1) @42 ;
endblockkw : "ENDB"
           | "ENDBLOCK"
           ;

# DELETEMETHOD METHOD= lib.cat.method; COPYMETHOD / CONVERTMETHOD OUTLIB= lib.cat METHOD= lib.cat[.method]
deletest : @3(1) "DELETEMETHOD" "METHOD" "=" @6(1,3) catname @70(7) @4 ;
copyst : @3(2) "COPYMETHOD" outkw "=" @6(1,3) catname "METHOD" "=" @6(2,3) catname @70(6) @4 ;
convertst : @3(2) "CONVERTMETHOD" outkw "=" @6(1,3) catname "METHOD" "=" @6(2,3) catname @70(5) @4 ;
outkw : "OUTLIB"
      | "OUTCAT"
      ;
catname : NAMEX
        | COMPOUND
        ;

# RSKMTRX name [dimensions] constants [/ SYMMETRIC | NONSYMMETRIC | OTHER]
rskmtrxst : @2 @41(0) @30(114) "RSKMTRX" @62(0) @16(1) mtrxname @54(5) mtrxdims mtrxconsts mtrxsym @54(8) @30(14) ;
mtrxname : NAMEX
         | VLITERAL
         ;
mtrxdims : "(" dims ")"
         | "[" dims "]"
         | "{" dims "}"
         |
         ;
dims : dim dims
     |
     ;
dim : @20(1) @54(6) INT
    | "*"
    ;
mtrxconsts : @61(4) mtrxconst mtrxconsts
           |
           ;
mtrxconst : NBR
          | INT
          | DATE
          | TIME
          | DATETIME
          | MISSING
          ;
mtrxsym : "/" symkind
        |
        ;
symkind : "SYMMETRIC" @54(8,0)
        | "SYM$" @54(8,0)
        | "NONSYMMETRIC" @54(8,1)
        | "NONSYM$" @54(8,1)
        | "OTHER" @54(8,3)
        ;

# CMP$ (or RESET) and the compile options
optionsst : @1 @3(15) @60(0,1) optionskw copts @4 ;
optionskw : "CMP$"
          | "RESET"
          ;
copts : copt copts
      |
      ;
copt : modelkw "=" modelnames
     | "DELTA" "=" @20(0,1) @6(9,1) NBR
     | "EPSILON" "=" @20(0,1) @6(8,1) NBR
     | "LIST" @5(1)
     | "NOLIST$" @5(2)
     | "XREF" @5(3)
     | "NOXREF$" @5(4)
     | "LISTCODE" @5(5)
     | "NOLISTCODE$" @5(6)
     | "PURGE" @5(7)
     | "LISTDEP" @5(8)
     | "NOLISTDEP$" @5(9)
     | "LISTDER" @5(10)
     | "NOLISTDER$" @5(11)
     | "LISTSOURCE" @5(12)
     | "LISTS$" @5(12)
     | "NOLISTSOURCE$" @5(13)
     | "LISTPROG" @5(14)
     | "LISTP$" @5(14)
     | "NOLISTPROG$" @5(15)
     | "LISTALL$" @5(30)
     | "NOLISTALL$" @5(31)
     | "FLOW" @60(1)
     | "NOFLOW" @60(101)
     | "PRINT" @60(2)
     | "NOPRINT" @60(102)
     | "PRINTALL" @60(3)
     | "NOPRINTALL" @60(103)
     | "TRACE" @60(1) @60(2) @60(3)
     | "NOTRACE" @60(101) @60(102) @60(103)
     | "DETAILS" @60(10) @5(16)
     | "NODETAILS" @60(110) @5(17)
     | "DEBUG$" @60(11)
     | "NODEBUG$" @60(111)
     | "DEBUGD$" @60(12)
     | "NODEBUGD$" @60(112)
     | "DEBUGP$" @60(13)
     | "NODEBUGP$" @60(113)
     | "DERFLOW$" @60(14)
     | "NODERFLOW$" @60(114)
     | "MEMTRACE$" @60(15)
     | "NOMEMTRACE$" @60(115)
     | "DEBUGXG$" @60(16)
     | "NODEBUGXG$" @60(116)
     ;
modelkw : "MODEL"
        | "MOD"
        | "MODFILE"
        | "M"
        ;
modelnames : @7(10,3) catname
           | "(" modellist ")"
           ;
modellist : @7(10,3) catname modellist
          | "," modellist
          |
          ;

# The method language's own statements: a leading keyword or name, then any tokens.
lead : NAMEX
     | QS
     | INT
     | NBR
     | COMPOUND
     | FMT
     | DATE
     | TIME
     | DATETIME
     | MISSING
     | VLITERAL
     | CATNAME
     | YXUDS
     | RESERVED1
     | RESERVED2
     | RESERVED3
     | RESERVED4
     | RESERVED5
     | "!"
     | "!!"
     | "$"
     | "$NEVER$$$"
     | "$notdoneyet$"
     | "%$"
     | "%%L"
     | "%%TA"
     | "%%Y"
     | "&"
     | "("
     | ")"
     | "*"
     | "**"
     | "+"
     | "+="
     | ","
     | "-"
     | "."
     | "/"
     | "//$"
     | ":"
     | "<"
     | "<="
     | "<>"
     | "="
     | ">"
     | "><"
     | ">="
     | "@"
     | "@@"
     | "ABORT"
     | "AFTER"
     | "AGE_INDEX"
     | "ALLOCATION"
     | "AND"
     | "ARRAY"
     | "AT"
     | "ATTRIB"
     | "BLKSIZE="
     | "BY"
     | "CALL"
     | "CHAR"
     | "CHARACTER"
     | "CMT"
     | "COL="
     | "COLUMN="
     | "COMPUTED"
     | "COMPUTED_ROLLUP"
     | "CONTINUE"
     | "DATASET"
     | "DEBUG$"
     | "DEBUGD$"
     | "DEBUGP$"
     | "DEBUGXG$"
     | "DECLARE"
     | "DEFAULT"
     | "DELETE"
     | "DELETEFUNC"
     | "DELETESUBR"
     | "DELFUNC$"
     | "DELSUBR$"
     | "DELTA"
     | "DERFLOW$"
     | "DESC"
     | "DETAILS"
     | "DICTIONARY"
     | "DNARY"
     | "DO"
     | "DOUBLE"
     | "DROP"
     | "DROPOVER"
     | "DUPLICATE"
     | "ELSE"
     | "END"
     | "ENDFUNC"
     | "ENDSUB"
     | "EPSILON"
     | "EQ"
     | "EVALUATION"
     | "EXTERNC"
     | "FILE"
     | "FILENAME="
     | "FILEVAR="
     | "FLOAT"
     | "FLOW"
     | "FLOWOVER"
     | "FORMAT"
     | "FUNC$"
     | "FUNCTION"
     | "GE"
     | "GO"
     | "GOTO"
     | "GROUP"
     | "GT"
     | "HASH"
     | "HASHEXP"
     | "HEADER="
     | "HITER"
     | "IF"
     | "IN"
     | "INC"
     | "INCLUDE"
     | "INIT"
     | "INPUT"
     | "INST_INIT"
     | "INST_TERM"
     | "INT$"
     | "INTO"
     | "KEEP"
     | "KIND"
     | "LABEL"
     | "LE"
     | "LEAVE"
     | "LENGTH"
     | "LINE="
     | "LINESIZE="
     | "LINESLEFT="
     | "LINK"
     | "LIST"
     | "LISTALL$"
     | "LISTCODE"
     | "LISTDEP"
     | "LISTDER"
     | "LISTFUNC"
     | "LISTP$"
     | "LISTPROG"
     | "LISTS$"
     | "LISTSOURCE"
     | "LISTSUBR"
     | "LL="
     | "LOAN_INIT"
     | "LOAN_TERM"
     | "LOG"
     | "LONG"
     | "LRECL="
     | "LS="
     | "LST$"
     | "LT"
     | "M"
     | "MAIN"
     | "MEMTRACE$"
     | "MITIGATE"
     | "MITIGATING"
     | "MOD"
     | "MODEL"
     | "MODEL_OVERRIDE"
     | "MODFILE"
     | "N="
     | "NE"
     | "NODEBUG$"
     | "NODEBUGD$"
     | "NODEBUGP$"
     | "NODEBUGXG$"
     | "NODERFLOW$"
     | "NODETAILS"
     | "NOFLOW"
     | "NOLIST$"
     | "NOLISTALL$"
     | "NOLISTCODE$"
     | "NOLISTDEP$"
     | "NOLISTDER$"
     | "NOLISTPROG$"
     | "NOLISTSOURCE$"
     | "NOMEMTRACE$"
     | "NONSYM$"
     | "NONSYMMETRIC"
     | "NOPAD"
     | "NOPRINT"
     | "NOPRINTALL"
     | "NOSYM"
     | "NOSYMBOLS"
     | "NOT"
     | "NOTIN"
     | "NOTITLE"
     | "NOTITLES"
     | "NOTRACE"
     | "NOXREF$"
     | "NUMERIC"
     | "OBJECT"
     | "OF"
     | "OLD"
     | "OR"
     | "ORDERED"
     | "OTHER"
     | "OTHERWISE"
     | "OUTARG$"
     | "OUTARGS"
     | "OUTCAT"
     | "OUTLIB"
     | "PAD"
     | "PAGESIZE"
     | "PAGESIZE="
     | "POINTER$"
     | "POSTLOAD"
     | "POSTPRICE"
     | "POSTPROCESS"
     | "POSTVAR"
     | "PREQUERY"
     | "PRICE"
     | "PRICING"
     | "PRINT"
     | "PRINTALL"
     | "PROJECT"
     | "PS"
     | "PS="
     | "PURGE"
     | "PUT"
     | "RECFM="
     | "REP"
     | "REPLACE"
     | "RETAIN"
     | "RETURN"
     | "ROLLUP"
     | "SCORE"
     | "SCORING"
     | "SELECT"
     | "SHORT"
     | "STATIC"
     | "STATIC_INIT"
     | "STOP"
     | "STOPOVER"
     | "STRUCT"
     | "SUB$"
     | "SUBMIT"
     | "SUBROUTINE"
     | "SUBSTR"
     | "SYM$"
     | "SYMMETRIC"
     | "TERM"
     | "THEN"
     | "THREAD_INIT"
     | "THREAD_TERM"
     | "TO"
     | "TRACE"
     | "TRADE"
     | "TRANS"
     | "TYPE$"
     | "UNTIL"
     | "VARARG"
     | "VARARGS"
     | "VARCHAR"
     | "WHEN"
     | "WHILE"
     | "XREF"
     | "["
     | "]"
     | "^"
     | "^<"
     | "^="
     | "^>"
     | "_ALL_"
     | "_CHARACTER_"
     | "_CHAR_"
     | "_NUMERIC_"
     | "_PAGE_"
     | "_PDV_"
     | "_TEMPORARY_$"
     | "__PGSEGMENT__"
     | "__PROCINSERT__"
     | "{"
     | "|"
     | "||"
     | "}"
     | "~"
     | "~<"
     | "~="
     | "~>"
     ;
toks : tok toks
     |
     ;
tok : NAMEX
    | QS
    | INT
    | NBR
    | COMPOUND
    | FMT
    | DATE
    | TIME
    | DATETIME
    | MISSING
    | VLITERAL
    | CATNAME
    | YXUDS
    | RESERVED1
    | RESERVED2
    | RESERVED3
    | RESERVED4
    | RESERVED5
    | "!"
    | "!!"
    | "$"
    | "$NEVER$$$"
    | "$notdoneyet$"
    | "%$"
    | "%%L"
    | "%%TA"
    | "%%Y"
    | "&"
    | "("
    | ")"
    | "*"
    | "**"
    | "+"
    | "+="
    | ","
    | "-"
    | "."
    | "/"
    | "//$"
    | ":"
    | "<"
    | "<="
    | "<>"
    | "="
    | ">"
    | "><"
    | ">="
    | "@"
    | "@@"
    | "ABORT"
    | "AFTER"
    | "AGE_INDEX"
    | "ALLOCATION"
    | "AND"
    | "ARRAY"
    | "AT"
    | "ATTRIB"
    | "BEGIN"
    | "BEGINB"
    | "BEGINBLOCK"
    | "BLKSIZE="
    | "BY"
    | "CALL"
    | "CHAR"
    | "CHARACTER"
    | "CMP$"
    | "CMT"
    | "COL="
    | "COLUMN="
    | "COMPUTED"
    | "COMPUTED_ROLLUP"
    | "CONTINUE"
    | "CONVERTMETHOD"
    | "COPYMETHOD"
    | "DATASET"
    | "DEBUG$"
    | "DEBUGD$"
    | "DEBUGP$"
    | "DEBUGXG$"
    | "DECLARE"
    | "DEFAULT"
    | "DELETE"
    | "DELETEFUNC"
    | "DELETEMETHOD"
    | "DELETESUBR"
    | "DELFUNC$"
    | "DELSUBR$"
    | "DELTA"
    | "DERFLOW$"
    | "DESC"
    | "DETAILS"
    | "DICTIONARY"
    | "DNARY"
    | "DO"
    | "DOUBLE"
    | "DROP"
    | "DROPOVER"
    | "DUPLICATE"
    | "ELSE"
    | "END"
    | "ENDB"
    | "ENDBLOCK"
    | "ENDFUNC"
    | "ENDMETHOD"
    | "ENDSUB"
    | "EPSILON"
    | "EQ"
    | "EVALUATION"
    | "EXTERNC"
    | "FILE"
    | "FILENAME="
    | "FILEVAR="
    | "FLOAT"
    | "FLOW"
    | "FLOWOVER"
    | "FORMAT"
    | "FUNC$"
    | "FUNCTION"
    | "GE"
    | "GO"
    | "GOTO"
    | "GROUP"
    | "GT"
    | "HASH"
    | "HASHEXP"
    | "HEADER="
    | "HITER"
    | "IF"
    | "IN"
    | "INC"
    | "INCLUDE"
    | "INIT"
    | "INPUT"
    | "INST_INIT"
    | "INST_TERM"
    | "INT$"
    | "INTO"
    | "KEEP"
    | "KIND"
    | "LABEL"
    | "LE"
    | "LEAVE"
    | "LENGTH"
    | "LINE="
    | "LINESIZE="
    | "LINESLEFT="
    | "LINK"
    | "LIST"
    | "LISTALL$"
    | "LISTCODE"
    | "LISTDEP"
    | "LISTDER"
    | "LISTFUNC"
    | "LISTP$"
    | "LISTPROG"
    | "LISTS$"
    | "LISTSOURCE"
    | "LISTSUBR"
    | "LL="
    | "LOAN_INIT"
    | "LOAN_TERM"
    | "LOG"
    | "LONG"
    | "LRECL="
    | "LS="
    | "LST$"
    | "LT"
    | "M"
    | "MAIN"
    | "MEMTRACE$"
    | "METHOD"
    | "MITIGATE"
    | "MITIGATING"
    | "MOD"
    | "MODEL"
    | "MODEL_OVERRIDE"
    | "MODFILE"
    | "N="
    | "NE"
    | "NODEBUG$"
    | "NODEBUGD$"
    | "NODEBUGP$"
    | "NODEBUGXG$"
    | "NODERFLOW$"
    | "NODETAILS"
    | "NOFLOW"
    | "NOLIST$"
    | "NOLISTALL$"
    | "NOLISTCODE$"
    | "NOLISTDEP$"
    | "NOLISTDER$"
    | "NOLISTPROG$"
    | "NOLISTSOURCE$"
    | "NOMEMTRACE$"
    | "NONSYM$"
    | "NONSYMMETRIC"
    | "NOPAD"
    | "NOPRINT"
    | "NOPRINTALL"
    | "NOSYM"
    | "NOSYMBOLS"
    | "NOT"
    | "NOTIN"
    | "NOTITLE"
    | "NOTITLES"
    | "NOTRACE"
    | "NOXREF$"
    | "NUMERIC"
    | "OBJECT"
    | "OF"
    | "OLD"
    | "OR"
    | "ORDERED"
    | "OTHER"
    | "OTHERWISE"
    | "OUTARG$"
    | "OUTARGS"
    | "OUTCAT"
    | "OUTLIB"
    | "PAD"
    | "PAGESIZE"
    | "PAGESIZE="
    | "POINTER$"
    | "POSTLOAD"
    | "POSTPRICE"
    | "POSTPROCESS"
    | "POSTVAR"
    | "PREQUERY"
    | "PRICE"
    | "PRICING"
    | "PRINT"
    | "PRINTALL"
    | "PROJECT"
    | "PS"
    | "PS="
    | "PURGE"
    | "PUT"
    | "QUIT"
    | "RECFM="
    | "REP"
    | "REPLACE"
    | "RESET"
    | "RETAIN"
    | "RETURN"
    | "ROLLUP"
    | "RSKMTRX"
    | "RUN"
    | "RUNMETHOD"
    | "SCORE"
    | "SCORING"
    | "SELECT"
    | "SHORT"
    | "STARTMETHOD"
    | "STATIC"
    | "STATIC_INIT"
    | "STOP"
    | "STOPOVER"
    | "STRUCT"
    | "SUB$"
    | "SUBMIT"
    | "SUBROUTINE"
    | "SUBSTR"
    | "SYM$"
    | "SYMMETRIC"
    | "TERM"
    | "THEN"
    | "THREAD_INIT"
    | "THREAD_TERM"
    | "TO"
    | "TRACE"
    | "TRADE"
    | "TRANS"
    | "TYPE$"
    | "UNTIL"
    | "VARARG"
    | "VARARGS"
    | "VARCHAR"
    | "WHEN"
    | "WHILE"
    | "XREF"
    | "["
    | "]"
    | "^"
    | "^<"
    | "^="
    | "^>"
    | "_ALL_"
    | "_CHARACTER_"
    | "_CHAR_"
    | "_NUMERIC_"
    | "_PAGE_"
    | "_PDV_"
    | "_TEMPORARY_$"
    | "__PGSEGMENT__"
    | "__PROCINSERT__"
    | "{"
    | "|"
    | "||"
    | "}"
    | "~"
    | "~<"
    | "~="
    | "~>"
    ;
