#pragma once

#include "scripting/ScriptConfig.h"
#include "scripting/UIControl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Variable;
struct Builtin;

// Instruction codes of the script machine. Codes 0-33 are shared with the compiler's operator and
// statement tokens.
enum Opcode : int32_t
{
    OP_NOT = 0,
    OP_BNOT = 1,
    OP_NEG = 2,
    OP_MUL = 3,
    OP_DIV = 4,
    OP_MOD = 5,
    OP_ADD = 6,
    OP_SUB = 7,
    OP_SHL = 8,
    OP_SHR = 9,
    OP_EQ = 10,
    OP_LT = 11,
    OP_GT = 12,
    OP_NE = 13,
    OP_GTE = 14,
    OP_LTE = 15,
    OP_AND = 16,
    OP_OR = 17,
    OP_BAND = 18,
    OP_BOR = 19,
    OP_CONCAT = 20,
    OP_ABS = 21,
    OP_DEC = 22,
    OP_INC = 23,
    OP_ALLOC = 24,
    OP_INIT = 25,
    OP_INITK = 26,
    OP_INITEND = 27,
    OP_DUP = 28,
    OP_POP = 29,
    OP_JUMP = 30,
    OP_JUMPF = 31,
    OP_CALL = 32,
    OP_END = 33,
    OP_PUSHK = 53,
    OP_PUSHS = 54,
    OP_PUSHV = 55,
    OP_INDEX = 56,
    OP_STORE = 57,
    OP_STOREX = 58
};

// One fixed-size instruction: a code and one operand.
struct Instruction
{
    int32_t code = OP_END;
    int32_t value = 0;                 // PUSHK, INITK; jump target minus one
    Variable* variable = nullptr;      // PUSHV, INDEX, STORE, STOREX, ALLOC, INC, DEC
    const char* text = nullptr;        // PUSHS: the literal's text after its opening quote
    const Builtin* builtin = nullptr;  // CALL
};

// A compiled script: the instructions (positions from 1; position 0 means none), the entry of every
// callback type, and the variables, control variables first.
struct Program
{
    std::vector<Instruction> code{Instruction{}}; // element 0 is never executed
    int32_t entries[ScriptConfig::kNumCallbackTypes] = {};
    std::vector<std::unique_ptr<Variable>> variables;
    int numControlVariables = 0;
    // One control per control variable, in variable order (index = uiId).
    std::vector<std::unique_ptr<UIControl>> controls;
    // Entry of each control variable's own "on ui_control" callback (by variable index; 0 none).
    std::vector<int32_t> controlEntries;
    // Texts of string literals, kept for PUSHS operands.
    std::vector<std::unique_ptr<char[]>> literals;

    int size() const { return static_cast<int>(code.size()); }
};
