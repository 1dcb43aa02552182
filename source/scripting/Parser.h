#pragma once

#include "scripting/Program.h"
#include "scripting/ScriptLexer.h"

#include <string>
#include <vector>

class BuiltinVariables;
class PgsKeys;

// The script compiler: tokenizes the text, links built-in functions and variables, inlines user
// functions, creates the variables and compiles the callbacks to instructions for the machine.
class Parser
{
public:
    struct Environment
    {
        BuiltinVariables* builtinVariables = nullptr; // the event engine's built-in variables
        PgsKeys* pgsKeys = nullptr;                   // the instrument's shared keys
        const char* defines = nullptr;                // the instrument's "Script Defines"
    };

    explicit Parser(const Environment& environment);
    ~Parser();

    // Compiles text into program. On failure returns false with the status text (the message and
    // " at line N") in `status` and the byte offset in `errorPosition`; program is then unusable.
    bool compile(const char* text, Program& program);

    std::string status;
    int32_t errorPosition = -1;

    // The message of a call with the wrong number of arguments: "Expected 1 argument", "Expected 12
    // arguments".
    static std::string argumentCountMessage(int expected);

private:
    // An open if, while or select.
    struct Block
    {
        enum Kind
        {
            If,
            While,
            Select
        };
        Kind kind = If;
        int32_t pos = 0;             // token offset that opened it
        int loopStart = 0;           // while: position of the condition
        int pendingJump = -1;        // if: the JUMPF to the next branch; while: the JUMPF past the loop
        std::vector<int> caseJumps;  // select: the JUMPFs of the current case
        std::vector<int> endJumps;   // JUMPs to the end of the block
        bool firstCase = true;
    };

    // A user function whose inlined body is being compiled.
    struct InlineFrame
    {
        std::vector<int> exits; // JUMPs to the end of the inlined body
    };

    bool fail(const char* message, int32_t pos);
    bool fail(const char* message, const Token& token) { return fail(message, token.pos); }

    bool link();
    bool inlineFunctions();
    bool checkCalls();
    bool collectDeclarations();
    bool resolveRemaining();
    void insertPolyIds();
    bool compileProgram();

    // Statements
    bool compileStatement(size_t& i);
    bool compileDeclaration(size_t& i);
    bool compileAssignment(size_t& i);
    bool compileCallStatement(size_t& i);
    bool compileCallbackHeader(size_t& i);
    bool compileEnd(size_t& i);
    // if, while and select: the condition or the selected value up to the end of the statement.
    bool openBlock(size_t& i, Block::Kind kind);
    bool compileElse(size_t& i);
    bool compileCase(size_t& i);

    // Expressions over the token range [begin, end).
    bool compileExpression(size_t begin, size_t end, bool statementCall = false);
    size_t findStatementEnd(size_t i) const;
    size_t findMatching(size_t open, size_t limit) const;
    // The first comma outside parentheses and brackets in [from, limit), or limit; [from, limit) holds
    // no closing parenthesis or bracket without its opening one.
    size_t findTopLevelComma(size_t from, size_t limit) const;

    // Code
    int emit(int32_t code);
    int emitValue(int32_t code, int32_t value);
    int emitVariable(int32_t code, Variable* variable);
    void emitCall(const Builtin* builtin, int argumentStart, int32_t line);
    void foldConstants();
    void patchJump(int at, int target);
    bool isConstantPush(const Instruction& instruction, int32_t& value) const;

    Variable* newVariable(const std::string& name);

    Environment env;
    const char* source = "";
    LineIndex lines;
    ScriptLexer* lexer = nullptr;
    Program* program = nullptr;
    std::vector<Token> tokens;
    std::vector<Variable*> controlVariables;
    std::vector<Variable*> otherVariables;
    Ident* polyIdIdent = nullptr;

    std::vector<Block> blocks;
    std::vector<InlineFrame> inlineFrames;
    bool inCallback = false;
    size_t reservedBytes = 0;
    bool expectCase = false;
};
