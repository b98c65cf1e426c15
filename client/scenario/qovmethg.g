# The grammar of the method language: the statements of method source as
# the portfolio perturbation module generates it and as methods are written
# by hand (method headers with their kind and description, blocks, runs of
# other methods, assignments, IF, DO and SELECT groups, declarations and
# expressions). qovmethg hands its tables to the method compiler. The
# terminals are the language's 248 symbols in their fixed order; the action
# points carry what the compiler is told: routine 40 a method kind code,
# routine 41 a block kind (its keyword's terminal order among the kinds).
%name qovmethg
%routines any
%terminals "!" "!!" "$" "$NEVER$$$" "$notdoneyet$" "%$" "%%L" "%%TA" "%%Y" "&" "(" ")" "*" "**" "+" "+=" ","
%terminals "-" "." "/" "//$" ":" "<" "<=" "<>" "=" ">" "><" ">=" "@" "@@" "ABORT" "AGE_INDEX" "ALLOCATION"
%terminals "AND" "ARRAY" "ATTRIB" "BEGIN" "BEGINB" "BEGINBLOCK" "BLKSIZE=" "BY" "CALL" "CHAR" "CHARACTER"
%terminals "CMT" "COL=" "COLUMN=" "COMPUTED" "COMPUTED_ROLLUP" "CONTINUE" "DATASET" "DECLARE" "DEFAULT"
%terminals "DELETE" "DELETEFUNC" "DELETESUBR" "DELFUNC$" "DELSUBR$" "DESC" "DICTIONARY" "DNARY" "DO" "DOUBLE"
%terminals "DROP" "DROPOVER" "DUPLICATE" "ELSE" "END" "ENDB" "ENDBLOCK" "ENDFUNC" "ENDMETHOD" "ENDSUB" "EQ"
%terminals "EVALUATION" "EXTERNC" "FILE" "FILENAME=" "FILEVAR=" "FLOAT" "FLOWOVER" "FORMAT" "FUNC$" "FUNCTION"
%terminals "GE" "GO" "GOTO" "GROUP" "GT" "HASH" "HASHEXP" "HEADER=" "HITER" "IF" "IN" "INIT" "INPUT"
%terminals "INST_INIT" "INST_TERM" "INT$" "INTO" "KEEP" "KIND" "LABEL" "LE" "LEAVE" "LENGTH" "LINE="
%terminals "LINESIZE=" "LINESLEFT=" "LINK" "LIST" "LISTFUNC" "LISTSUBR" "LL=" "LOAN_INIT" "LOAN_TERM" "LOG"
%terminals "LONG" "LRECL=" "LS=" "LST$" "LT" "MAIN" "METHOD" "MITIGATE" "MITIGATING" "MOD" "MODEL"
%terminals "MODEL_OVERRIDE" "MORPH" "N=" "NE" "NOPAD" "NOPRINT" "NOSYM" "NOSYMBOLS" "NOT" "NOTIN" "NOTITLE"
%terminals "NOTITLES" "NUMERIC" "OBJECT" "OF" "OLD" "OR" "ORDERED" "OTHERWISE" "OUT" "OUTARG$" "OUTARGS"
%terminals "OUTPUT" "PACKAGE" "PAD" "PAGESIZE" "PAGESIZE=" "PKG" "POINTER$" "POSTLOAD" "POSTPRICE"
%terminals "POSTPROCESS" "POSTVAR" "PREQUERY" "PRICE" "PRICING" "PRINT" "PROJECT" "PS" "PS=" "PUT" "RECFM="
%terminals "RETAIN" "RETURN" "ROLLUP" "RUNMETHOD" "SCORE" "SCORING" "SELECT" "SHORT" "STARTMETHOD" "STATIC"
%terminals "STATIC_INIT" "STOP" "STOPOVER" "STRUCT" "SUB$" "SUBMIT" "SUBROUTINE" "SUBSTR" "SYMMETRIC" "TERM"
%terminals "THEN" "THREAD_INIT" "THREAD_TERM" "TO" "TRADE" "TRANS" "TYPE$" "UNTIL" "VARARG" "VARARGS"
%terminals "VARCHAR" "WHEN" "WHILE" "[" "]" "^" "^<" "^=" "^>" "_ALL_" "_CHARACTER_" "_CHAR_" "_NUMERIC_"
%terminals "_PAGE_" "_PDV_" "_TEMPORARY_$" "__PGSEGMENT__" "__PROCINSERT__" "{" "|" "||" "}" "~" "~<" "~="
%terminals "~>"

stmts : stmt stmts
      |
      ;

stmt : methodkw NAMEX mopts ENDJB
     | "ENDMETHOD" ENDJB
     | "RUNMETHOD" NAMEX ENDJB
     | beginkw blockkind ENDJB
     | endblockkw ENDJB
     | "IF" expr "THEN" stmt
     | "ELSE" stmt
     | "DO" dospec ENDJB
     | "END" ENDJB
     | "SELECT" selectopt ENDJB
     | "WHEN" "(" args ")" stmt
     | "OTHERWISE" stmt
     | "RETURN" ENDJB
     | "STOP" ENDJB
     | "ABORT" ENDJB
     | "CONTINUE" ENDJB
     | "LEAVE" ENDJB
     | "GOTO" NAMEX ENDJB
     | "CALL" NAMEX calltail ENDJB
     | "DECLARE" typekw declnames ENDJB
     | "RETAIN" names ENDJB
     | "DROP" names ENDJB
     | "KEEP" names ENDJB
     | "PUT" putitems ENDJB
     | target assigntail ENDJB
     | ENDJB
     ;

# ---- method headers
methodkw : "METHOD" | "STARTMETHOD" ;
mopts : mopt mopts
      |
      ;
mopt : kindkw "=" methodkind
     | desckw "=" QS
     ;
kindkw : "KIND" | "TYPE$" | "GROUP" ;
desckw : "DESC" | "LABEL" ;
methodkind : "INPUT" @40(1)
           | "TRANS" @40(2)
           | "PRICE" @40(3) | "PRICING" @40(3) | "EVALUATION" @40(3)
           | "PROJECT" @40(4)
           | "POSTVAR" @40(5) | "POSTPROCESS" @40(5)
           | "POSTPRICE" @40(6)
           | "SCORE" @40(7) | "SCORING" @40(7)
           | "MITIGATE" @40(8) | "MITIGATING" @40(8)
           | "TRADE" @40(9)
           | "ALLOCATION" @40(10)
           | "COMPUTED" @40(11)
           | "POSTLOAD" @40(12)
           | "MODEL" @40(13)
           | "MODEL_OVERRIDE" @40(14)
           | "PREQUERY" @40(15)
           | "COMPUTED_ROLLUP" @40(16)
           | "ROLLUP" @40(17)
           | "MORPH" @40(20)
           ;

# ---- blocks
beginkw : "BEGINBLOCK" | "BEGIN" | "BEGINB" ;
endblockkw : "ENDBLOCK" | "ENDB" ;
blockkind : "INIT" @41(1) | "INST_INIT" @41(2) | "LOAN_INIT" @41(3) | "THREAD_INIT" @41(4)
          | "STATIC_INIT" @41(5) | "MAIN" @41(6) | "TERM" @41(7) | "INST_TERM" @41(8)
          | "LOAN_TERM" @41(9) | "THREAD_TERM" @41(10) | "AGE_INDEX" @41(11)
          ;

# ---- groups
dospec : NAMEX "=" expr "TO" expr byopt
       | "WHILE" "(" expr ")"
       | "UNTIL" "(" expr ")"
       |
       ;
byopt : "BY" expr
      |
      ;
selectopt : "(" expr ")"
          |
          ;
calltail : "(" args ")"
         |
         ;

# ---- declarations and lists
typekw : "DOUBLE" | "NUMERIC" | "FLOAT" | "CHAR" | "CHARACTER" | "VARCHAR" | "INT$" | "LONG" | "SHORT" ;
declnames : declname declmore ;
declmore : "," declname declmore
         | declname declmore
         |
         ;
declname : NAMEX dims declinit ;
dims : "[" args "]"
     | "(" args ")"
     |
     ;
declinit : "=" expr
         |
         ;
names : NAMEX names
      |
      ;
putitems : putitem putitems
         |
         ;
putitem : NAMEX | QS | INT | NBR | "=" ;

# ---- assignments (a target alone calls a function for its effect)
target : NAMEX subscript
       | COMPOUND subscript
       ;
subscript : "(" args ")"
          | "[" args "]"
          |
          ;
assigntail : "=" expr
           |
           ;

# ---- expressions, loosest first
expr : conj disj ;
disj : orop conj disj
     |
     ;
orop : "OR" | "|" ;
conj : neg conjt ;
conjt : andop neg conjt
      |
      ;
andop : "AND" | "&" ;
neg : "NOT" neg
    | "^" neg
    | "~" neg
    | cmp
    ;
cmp : cat cmpt ;
cmpt : relop cat cmpt
     |
     ;
relop : "EQ" | "=" | "NE" | "^=" | "~=" | "<>" | "GT" | ">" | "GE" | ">=" | "LT" | "<" | "LE" | "<=" ;
cat : sum catt ;
catt : "||" sum catt
     | "!!" sum catt
     |
     ;
sum : term sumt ;
sumt : "+" term sumt
     | "-" term sumt
     |
     ;
term : unary termt ;
termt : "*" unary termt
      | "/" unary termt
      |
      ;
unary : "-" unary
      | "+" unary
      | power
      ;
power : prim powert ;
powert : "**" unary
       |
       ;
prim : NAMEX subscript
     | COMPOUND subscript
     | INT | NBR | QS | MISSING | DATE | TIME | DATETIME
     | "(" expr ")"
     ;
args : expr argmore
     |
     ;
argmore : "," expr argmore
        |
        ;
