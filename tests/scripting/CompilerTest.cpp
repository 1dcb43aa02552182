// The script compiler and machine, driven through a Script module of a default instrument: each case
// is a source text and what a script author observes (the status text, variable values after "on init",
// the message/print texts).

#include "ScriptTestSupport.h"

#include "scripting/Parser.h"
#include "scripting/Program.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string init(const std::string& body)
{
    return "on init\n" + body + "\nend on\n";
}

struct ValueCase
{
    const char* what;
    // Each body must declare $r, because the test reads $r after init has run.
    const char* body; // inside "on init", declares $r
    int expected;
};

struct ErrorCase
{
    const char* what;
    const char* source;
    // Compared as a whole, so both the message and its " at line N" suffix must match.
    const char* status; // the whole status text, message and line
};
} // namespace

TEST(ScriptCompiler, ExpressionsAndIntegerArithmetic)
{
    // Worked values from these rows: 7 / -2 truncates to -3, and 7 mod -2 = 1 while -7 mod 2 = -1.
    // 65536 * 65536 = 2^32 wraps to 0. 12 .and. 10 .or. 1 = 8 .or. 1 = 9, so .and. is applied
    // before .or.; grouping the other way would give 8. "A" in integer context is its character
    // code, 65.
    const ValueCase cases[] = {
        {"binary then unary minus merged into the number", "declare $r := 3 - -2", 5},
        {"unary minus with a blank merges", "declare $r\n$r := - 5", -5},
        {"unary minus on a variable", "declare $a := 4\ndeclare $r\n$r := -$a", -4},
        {"unary plus is dropped", "declare $r := +7", 7},
        {"precedence of * over +", "declare $r := 2 + 3 * 4", 14},
        {"parentheses", "declare $r := (2 + 3) * 4", 20},
        {"left associativity", "declare $r := 20 - 5 - 3", 12},
        {"division truncates toward zero", "declare $r := 7 / -2", -3},
        {"remainder takes the left sign", "declare $r := 7 mod -2", 1},
        {"negative remainder", "declare $r := -7 mod 2", -1},
        {"division by zero", "declare $a := 0\ndeclare $r := 5 / $a", 0},
        {"remainder by zero", "declare $a := 0\ndeclare $r := 5 mod $a", 0},
        {"folded division by zero", "declare $r := 5 / 0", 0},
        {"shift count masked to 5 bits", "declare $r := 1 << 32", 1},
        {"negative shift count", "declare $r := 1 << -1", 1},
        {"arithmetic shift right", "declare $r := -8 >> 1", -4},
        {"multiplication wraps", "declare $r := 65536 * 65536", 0},
        {"addition wraps", "declare $r := 2147483647 + 1", -2147483647 - 1},
        {"comparison", "declare $r := 3 < 4", 1},
        {"= in an expression compares", "declare $a := 1\ndeclare $r := $a = 1", 1},
        {"not", "declare $r := not 0", 1},
        {"bitwise not", "declare $r := .not. 0", -1},
        {"bitwise and/or", "declare $r := 12 .and. 10 .or. 1", 9},
        {"logical and/or", "declare $r := 2 and 0 or 3", 1},
        {"mod is an operator", "declare $a := 9\ndeclare $b := 4\ndeclare $r := $a mod $b", 1},
        {"model is a name", "declare $model := 6\ndeclare $r := $model", 6},
        {"named constant", "declare $r := MARK_3", 4},
        {"named constant with $", "declare $r := $MARK_3", 4},
        {"negated constant", "declare $r := -MARK_1", -1},
        {"unknown family constant is 0", "declare $r := ENGINE_PAR_CUTOFF + 3", 3},
        {"case-insensitive name", "declare $myvar := 5\ndeclare $r := $MyVar", 5},
        {"built-in variable under its second name", "declare $r := $EVENT_KEY = $EVENT_NOTE", 1},
        {"built-in function without arguments", "declare $r := ENGINE_UPTIME >= 0", 1},
        {"empty parentheses ending the statement", "declare $r := 2 + 0 * ENGINE_UPTIME()", 2},
        {"empty parentheses ending an index", "declare %a[2] := (7, 8)\ndeclare $r := %a[0 * ENGINE_UPTIME()]", 7},
        {"empty parentheses ending an argument", "declare $r := abs(-3 + 0 * ENGINE_UPTIME())", 3},
        {"abs is inline", "declare $r := abs(-9)", 9},
        {"sh_left", "declare $r := sh_left(3, 2)", 12},
        {"inc on a variable", "declare $r := 4\ninc($r)\ninc($r)", 6},
        {"dec on an element", "declare %a[3] := (5)\ndec(%a[1])\ndeclare $r := %a[1]", 4},
        {"string in integer context is its first character", "declare @s := \"A\"\ndeclare $r := @s + 0", 65},
        {"block comments nest", "declare $r := 5 { comment { nested } still comment }", 5},
        {"line comment", "declare $r := 6 ' the rest is ignored := 7", 6},
        {"continuation", "declare $r := 1 + ...\n  2", 3},
        {"semicolons end statements", "declare $r; $r := 8", 8},
    };
    // An ASSERT inside the loop stops the whole test at the first body that fails to compile.
    for (const ValueCase& c : cases)
    {
        CompiledScript s = compileScript(init(c.body));
        ASSERT_TRUE(s.ok) << c.what << ": " << s.status;
        EXPECT_EQ(s.value("$r"), c.expected) << c.what;
    }
}

TEST(ScriptCompiler, Statements)
{
    // The while row sums 0 through 9, giving 45. A select with no matching case leaves $r at its
    // declared 7.
    const ValueCase cases[] = {
        {"if true", "declare $r\nif 1 = 1\n$r := 1\nend if", 1},
        {"if false", "declare $r := 9\nif 1 = 2\n$r := 1\nend if", 9},
        {"else", "declare $r\nif 0\n$r := 1\nelse\n$r := 2\nend if", 2},
        {"else if chain", "declare $a := 3\ndeclare $r\nif $a = 1\n$r := 10\nelse if $a = 3\n$r := 30\nelse\n$r := 99\nend if", 30},
        {"nested if", "declare $r\nif 1\nif 0\n$r := 1\nelse\n$r := 2\nend if\nend if", 2},
        {"while", "declare $i\ndeclare $r\nwhile $i < 10\n$r := $r + $i\ninc($i)\nend while", 45},
        {"select first case", "declare $r\nselect 1\ncase 1\n$r := 10\ncase 2\n$r := 20\nend select", 10},
        {"select later case", "declare $r\nselect 2\ncase 1\n$r := 10\ncase 2\n$r := 20\nend select", 20},
        {"select range case", "declare $r\nselect 5\ncase 1 to 3\n$r := 1\ncase 4 to 6\n$r := 2\nend select", 2},
        {"select no case", "declare $r := 7\nselect 9\ncase 1\n$r := 1\nend select", 7},
        {"select leaves the stack clean", "declare $r\nselect 1\ncase 1\nend select\nselect 3\ncase 1\nend select\n$r := 4", 4},
        {"exit ends the callback", "declare $r := 1\nexit\n$r := 2", 1},
        {"array element assignment", "declare %a[4]\n%a[2] := 7\ndeclare $r := %a[2]", 7},
        {"element outside reads 0", "declare %a[2] := (5)\ndeclare $r := %a[-1] + %a[2]", 0},
        {"writing outside does nothing", "declare %a[2]\n%a[5] := 3\ndeclare $r := %a[0] + %a[1]", 0},
        {"initial values fill with the last", "declare %a[4] := (1, 2)\ndeclare $r := %a[3]", 2},
        {"const folding sizes arrays", "declare const $N := 4\ndeclare %t[$N * 2]\ndeclare $r := num_elements(%t)", 8},
        {"polyphonic arrays have 512 slots in init", "declare polyphonic $p\ndeclare $r := num_elements($p)", 0},
    };
    for (const ValueCase& c : cases)
    {
        CompiledScript s = compileScript(init(c.body));
        ASSERT_TRUE(s.ok) << c.what << ": " << s.status;
        EXPECT_EQ(s.value("$r"), c.expected) << c.what << " (status " << s.status << ")";
    }
}

TEST(ScriptCompiler, UserFunctionsAreInlined)
{
    // Trace: call twice runs add twice, so $r = 2. add() makes it 3. In early, $r > 2 exits, and
    // the exit leaves only the inlined function, so $r := 100 is skipped. The final + 10 then
    // gives 13.
    CompiledScript s = compileScript("function add\n$r := $r + 1\nend function\n"
                                     "function twice\ncall add\nadd\nend function\n"
                                     "function early\nif $r > 2\nexit\nend if\n$r := 100\nend function\n"
                                     "on init\ndeclare $r\ncall twice\nadd()\nearly\n$r := $r + 10\nend on\n");
    ASSERT_TRUE(s.ok) << s.status;
    EXPECT_EQ(s.value("$r"), 13) << "three calls of add, then exit leaves only the function";
}

TEST(ScriptCompiler, StringsAndTexts)
{
    // "abc" & 5 gives "abc5". Twenty rounds of ten characters make 200, which is cut to 126.
    // INT32_MIN joined with "" gives its decimal text.
    CompiledScript s = compileScript(init("declare !names[3] := (\"a\", \"b\")\n"
                                          "declare @t := \"abc\" & 5\n"
                                          "declare $q := \"say \\\"hi\\\"\"\n"
                                          "declare @long\n"
                                          "declare $i\n"
                                          "while $i < 20\n@long := @long & \"0123456789\"\ninc($i)\nend while\n"
                                          "declare @n := -2147483647 - 1 & \"\""));
    ASSERT_TRUE(s.ok) << s.status;
    EXPECT_EQ(s.text("!names", 0), "a");
    EXPECT_EQ(s.text("!names", 1), "b");
    EXPECT_EQ(s.text("!names", 2), "b") << "the last initial value fills the rest";
    EXPECT_EQ(s.text("@t"), "abc5");
    EXPECT_EQ(s.text("$q"), "say \"hi\"") << "a string initial value makes a string variable";
    EXPECT_EQ(s.text("@long").size(), 126u) << "texts are cut to 126 characters";
    EXPECT_EQ(s.text("@n"), "-2147483648");
}

TEST(ScriptCompiler, MessagesAndRunTimeErrors)
{
    // The run prints "hello" and "n=3". The two-value initializer then stops init with a run-time
    // error, so "never" is never sent.
    CompiledScript s = compileScript(init("message(\"hello\")\nprint(\"n=\" & 3)\ndeclare $a := (1, 2)\nmessage(\"never\")"));
    ASSERT_TRUE(s.ok) << s.status;
    EXPECT_EQ(s.messages, (std::vector<std::string>{"hello", "n=3"}));
    EXPECT_EQ(s.status, "Too many intializers") << "a run-time error stops on init and stays in the status";

    // An endless loop stops with a status but still counts as a successful compile; $i shows how
    // far it ran.
    CompiledScript loop = compileScript(init("declare $i\nwhile 1\ninc($i)\nend while"));
    ASSERT_TRUE(loop.ok);
    EXPECT_EQ(loop.status, "Infinite loop?");
    EXPECT_EQ(loop.value("$i"), 1000000) << "the 1,000,000th jump stops the loop, after its increment";

    // Builds $a + ($a + (... sixteen levels deep. This compiles, but running it overflows the
    // machine's stack.
    std::string deep = "declare $a := 1\ndeclare $r := ";
    for (int i = 0; i < 16; ++i)
        deep += "$a + (";
    deep += "$a" + std::string(16, ')');
    CompiledScript overflow = compileScript(init(deep));
    ASSERT_TRUE(overflow.ok) << overflow.status;
    EXPECT_EQ(overflow.status, "Stack overflow");
}

TEST(ScriptCompiler, ConditionalCompilation)
{
    // Trace with LOUD and SOFT set: SOFT adds 1, IF_NOT(LOUD) is skipped, and NONE is unset, so
    // its block and the nested SOFT block inside it are both skipped, leaving 1. With no symbols
    // only the IF_NOT block runs, giving 10.
    const char* source = "on init\ndeclare $r\n"
                         "USE_CODE_IF(SOFT)\n$r := $r + 1\nEND_USE_CODE\n"
                         "USE_CODE_IF_NOT(LOUD)\n$r := $r + 10\nEND_USE_CODE\n"
                         "USE_CODE_IF(NONE)\n$r := $r + 100\nUSE_CODE_IF(SOFT)\n$r := $r + 1000\nEND_USE_CODE\nEND_USE_CODE\n"
                         "end on\n";
    CompiledScript both = compileScript(source, "LOUD, SOFT");
    ASSERT_TRUE(both.ok) << both.status;
    EXPECT_EQ(both.value("$r"), 1);
    CompiledScript none = compileScript(source, "");
    ASSERT_TRUE(none.ok) << none.status;
    EXPECT_EQ(none.value("$r"), 10);
    // A semicolon separates symbols just as a comma with a blank does.
    CompiledScript separators = compileScript(source, "LOUD;SOFT");
    EXPECT_EQ(separators.value("$r"), 1);
}

TEST(ScriptCompiler, CompileErrors)
{
    // Notes on some rows: a recursive call fails as undefined, because the name only exists after
    // end function. Declaring a name twice or declaring a built-in variable both report "Expected
    // variable name". The last row shows that CR LF counts as one line end.
    const ErrorCase cases[] = {
        {"unexpected character", "on init\ndeclare $x := 1 ^ 2\nend on", "Unexpected character at line 2"},
        {"unterminated string at its start", "on init\nmessage(\"abc\n\nend on", "Missing \" at line 2"},
        {"call before definition", "on init\ncall f\nend on\nfunction f\nend function", "Undefined function at line 2"},
        {"recursive function", "function f\ncall f\nend function", "Undefined function at line 2"},
        {"function in a function", "function f\nfunction g\nend function\nend function", "Expected end function at line 2"},
        {"end function alone", "end function", "Unexpected end function at line 1"},
        {"pgs key missing", "on init\npgs_set_key_val(5, 0, 1)\nend on", "Expected PGS key at line 2"},
        {"function before a control's parenthesis", "on init\ndeclare ui_knob $k[abs(2)] (0, 1, 1)\nend on",
         "Unexpected function at line 2"},
        {"unknown identifier", "on init\n$zz := 1\nend on", "Unknown identifier at line 2"},
        {"declared twice", "on init\ndeclare $x\ndeclare $x\nend on", "Expected variable name at line 3"},
        {"declaring a built-in variable", "on init\ndeclare $EVENT_NOTE\nend on", "Expected variable name at line 2"},
        {"declaration without a name", "on init\ndeclare\nend on", "Expected variable name at line 2"},
        {"arguments without parentheses", "on init\nplay_note 60\nend on", "Missing ( at line 2"},
        {"argument list not closed", "on init\nmessage(\"x\"\nend on", "Missing ) at line 2"},
        {"too few arguments", "on init\ndeclare $r := random(1)\nend on", "Expected 2 arguments at line 2"},
        {"too many arguments", "on init\ndeclare $r := abs(1, 2)\nend on", "Expected 1 argument at line 2"},
        {"empty argument", "on init\ndeclare $r := random(1,)\nend on", "Expected 2 arguments at line 2"},
        {"control inside a call", "on init\nmessage(ui_knob)\nend on", "Unexpected ui control at line 2"},
        {"operand missing", "on init\ndeclare $r := 1 +\nend on", "Syntax Error at line 2"},
        {"two operands", "on init\ndeclare $r\n$r := 1 2\nend on", "Syntax Error at line 3"},
        {"void function in an expression", "on init\ndeclare $r := message(\"a\")\nend on",
         "Function does not return a value at line 2"},
        {"callback name as a variable", "on note\nend on\non init\ndeclare $r\n$r := note\nend on",
         "Undeclared variable at line 5"},
        {"closing parenthesis alone", "on init\ndeclare $r := 1 + 2)\nend on", "Missing ) at line 2"},
        {"closing bracket alone", "on init\ndeclare $r := 1]\nend on", "Missing ] at line 2"},
        {"unclosed parenthesis", "on init\ndeclare $r := (1 + 2\nend on", "Unexpected ) at line 2"},
        {"unclosed index", "on init\ndeclare %a[2]\ndeclare $r := %a[1\nend on", "Unexpected ] at line 3"},
        {"comma outside a call", "on init\ndeclare $r := 1, 2\nend on", "Missing ( at line 2"},
        {"ui_control on a plain variable", "on init\ndeclare $x\nend on\non ui_control($x)\nend on",
         "Expected variable at line 4"},
        {"initial value missing", "on init\ndeclare $x :=\nend on", "Expected initializer value at line 2"},
        {"end if without if", "on init\nend if\nend on", "No 'if' to end at line 2"},
        {"end while without while", "on init\nend while\nend on", "No 'while' to end at line 2"},
        {"end select without select", "on init\nend select\nend on", "No 'select' to end at line 2"},
        {"end on inside if", "on init\nif 1\nend on", "Missing 'end' at line 3"},
        {"if never closed", "on init\nif 1\n", "Missing 'end' at line 2"},
        {"end of nothing", "on init\nend\nend on", "Type of end not specified at line 2"},
        {"end of something else", "on init\nend loop\nend on", "Type of end not specified at line 2"},
        {"select without case", "on init\ndeclare $r\nselect 1\n$r := 2\nend select\nend on",
         "Expected case statement at line 4"},
        {"statement from an unknown name", "on foo\nend on\non init\nfoo\nend on", "Unexpected identifier at line 4"},
        {"assigning a const", "on init\ndeclare const $c := 1\n$c := 2\nend on", "Value is const at line 3"},
        {"variable without assignment", "on init\ndeclare $x\n$x\nend on", "Expected = at line 3"},
        {"statement that is no statement", "on init\n) := 4\nend on", "Expected a statement at line 2"},
        {"lines counted across CR LF", "on init\r\ndeclare $x\r\n$x\r\nend on", "Expected = at line 3"},
    };
    for (const ErrorCase& c : cases)
    {
        CompiledScript s = compileScript(c.source);
        EXPECT_FALSE(s.ok) << c.what;
        EXPECT_EQ(s.status, c.status) << c.what;
    }
}

TEST(ScriptCompiler, ArgumentCountMessagesNameTheWholeNumber)
{
    // No built-in takes ten arguments or more yet; the message names the whole number all the same.
    const struct
    {
        int expected;
        const char* message;
    } cases[] = {
        {0, "Expected 0 arguments"},   {1, "Expected 1 argument"},    {2, "Expected 2 arguments"},
        {10, "Expected 10 arguments"}, {12, "Expected 12 arguments"}, {25, "Expected 25 arguments"},
    };
    // The message keeps the plural for every count but 1, including 0, and names numbers of two
    // digits in full.
    for (const auto& c : cases)
        EXPECT_EQ(Parser::argumentCountMessage(c.expected), c.message) << c.expected;
}

TEST(ScriptCompiler, FailedCompileIsReported)
{
    // A failed compile prints "Script failed to load!" and the status to the output, and the
    // script is left uncompiled.
    CompiledScript s = compileScript("on init\n$zz := 1\nend on");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.printed, "Script failed to load!\nUnknown identifier at line 2\n");
    EXPECT_FALSE(s.script->isCompiled());
    // An empty source is a success that prints nothing.
    CompiledScript empty = compileScript("");
    EXPECT_TRUE(empty.ok) << "an empty script compiles to nothing";
    EXPECT_EQ(empty.printed, "");
}

TEST(ScriptCompiler, CallbackEntries)
{
    CompiledScript s = compileScript("on init\nend on\non note\nend on\non release\nend on\non transport\nend on\n"
                                     "on something_else\nend on\non note\nmessage(\"second\")\nend on\n");
    ASSERT_TRUE(s.ok) << s.status;
    const Program& p = s.script->getProgram();
    // An entry of 0 means the callback is absent, as CB_CONTROLLER shows; present callbacks get
    // positive offsets.
    EXPECT_GT(p.entries[CB_INIT], 0);
    EXPECT_GT(p.entries[CB_RELEASE], 0);
    EXPECT_GT(p.entries[CB_LISTENER], 0) << "transport is another name of listener";
    EXPECT_EQ(p.entries[CB_CONTROLLER], 0);
    // The second "on note" comes after "on release" in the source, so a larger offset proves it
    // replaced the first entry.
    EXPECT_GT(p.entries[CB_NOTE], p.entries[CB_RELEASE]) << "a later callback of the same name replaces the entry";
    EXPECT_EQ(p.code.back().code, OP_END) << "the program ends with END";
}

TEST(ScriptCompiler, BytecodeForms)
{
    CompiledScript s = compileScript(init("declare const $N := 4\ndeclare %t[$N * 2] := (3)\ndeclare $r\ninc($r)\n"
                                          "$r := random(1, 1)"));
    ASSERT_TRUE(s.ok) << s.status;
    const std::vector<Instruction>& code = s.script->getProgram().code;
    std::vector<int32_t> codes;
    // Starts at index 1, so code[4] below is the PUSHK carrying the array size.
    for (size_t i = 1; i < code.size(); ++i)
        codes.push_back(code[i].code);
    const std::vector<int32_t> expected = {
        OP_PUSHV, OP_INITK, OP_INITEND,              // declare const $N := 4
        OP_PUSHK, OP_ALLOC,                          // size folded to 8
        OP_PUSHV, OP_INITK, OP_INITEND,              // := (3)
        OP_INC,                                      // inc($r) on a plain variable
        OP_PUSHK, OP_PUSHK, OP_CALL, OP_STORE,       // $r := random(1, 1)
        OP_END,                                      // end on
        OP_END,                                      // end of program
    };
    EXPECT_EQ(codes, expected);
    // $N * 2 is folded at compile time into the constant 8.
    EXPECT_EQ(code[4].value, 8);
    EXPECT_EQ(s.value("$r"), 1);
}

TEST(ScriptCompiler, PolyphonicVariablesAreArraysOfEverySlot)
{
    CompiledScript s = compileScript(init("declare polyphonic $p\n$p := 5\ndeclare $r := $p"));
    ASSERT_TRUE(s.ok) << s.status;
    ASSERT_NE(s.variable("$p"), nullptr);
    EXPECT_EQ(s.variable("$p")->count, 512) << "sized by POLY ID while on init runs";
    // $r reads 0 here, which the message explains as slot 512 lying past the end of the 512
    // elements.
    EXPECT_EQ(s.value("$r"), 0) << "in on init the name stands for slot 512, past the end";
}

TEST(ScriptCompiler, HostileSources)
{
    struct Case
    {
        const char* what;
        std::string source;
        bool compiles;
        const char* statusStart;
    };
    // Functions f1..f30 each call the previous one twice, so inlining f30 would copy f0 2^30
    // times; the expected status begins with "Error at line".
    std::string bomb = "function f0\nmessage(\"x\")\nend function\n";
    for (int i = 1; i <= 30; ++i)
        bomb += "function f" + std::to_string(i) + "\ncall f" + std::to_string(i - 1) + "\ncall f" + std::to_string(i - 1)
                + "\nend function\n";
    // Bytes run from 1 to 255 and are never 0, so c_str() ends only at the string's end.
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7919) % 255 + 1);
    const Case cases[] = {
        {"a megabyte of open braces is one comment", std::string(1 << 20, '{'), true, ""},
        {"a megabyte of closing braces", std::string(1 << 20, '}'), false, "Unexpected character at line 1"},
        {"deep parentheses", "on init\ndeclare $r := " + std::string(200000, '(') + "1\nend on", false, "Unexpected ) at line 2"},
        {"deep blocks", [] {
             std::string s = "on init\n";
             for (int i = 0; i < 100; ++i)
                 s += "if 1\n";
             return s;
         }(),
         false, "Error at line"},
        {"functions doubling each other", bomb, false, "Error at line"},
        {"binary junk", binary, false, ""},
        {"unterminated everything", "on init\nif (\"abc", false, "Missing \" at line 2"},
        {"directive without end", "USE_CODE_IF_NOT(X\non init", true, ""},
    };
    for (const Case& c : cases)
    {
        CompiledScript s = compileScript(c.source);
        EXPECT_EQ(s.ok, c.compiles) << c.what << ": " << s.status;
        // rfind(prefix, 0) == 0 tests whether the status starts with the prefix; an empty prefix
        // accepts any status.
        EXPECT_EQ(s.status.rfind(c.statusStart, 0), 0u) << c.what << ": " << s.status;
    }
}

TEST(ScriptCompiler, LargeArraysAreClamped)
{
    CompiledScript s = compileScript(init("declare %a[1000000]\ndeclare %b[5000000]\ndeclare %c[-3]\n%a[999999] := 4\n"
                                          "declare $r := %a[999999] + num_elements(%b) + num_elements(%c)"));
    ASSERT_TRUE(s.ok) << s.status;
    // %a keeps its million elements, so writing %a[999999] works; num_elements(%b) and
    // num_elements(%c) must add up to 1,000,000.
    EXPECT_EQ(s.value("$r"), 4 + 1000000);
}

// Error lines and the lines calls record come from one index of the text's line ends: it counts as the
// plain scan does, with CR LF and LF CR pairs as one line end, at every offset of texts that mix them.
TEST(ScriptCompiler, TheLineIndexCountsLinesAsTheScanDoes)
{
    // Texts mix LF, CR, CR LF and LF CR, including runs of line ends with no text between them.
    const std::string texts[] = {
        "", "one line", "a\nb\nc", "a\r\nb\r\nc", "a\n\rb\rc", "\n\n\r\r\n\r\n", "x\r\r\ny\n\n\rz", "end\n",
    };
    for (const std::string& text : texts)
    {
        const LineIndex index(text.c_str());
        // Offsets go up to two past the end, so positions beyond the text must also agree with
        // lineOfOffset.
        for (int32_t offset = 0; offset <= static_cast<int32_t>(text.size()) + 2; ++offset)
            EXPECT_EQ(index.lineOf(offset), lineOfOffset(text.c_str(), offset)) << "offset " << offset << " of \"" << text << "\"";
    }
}
