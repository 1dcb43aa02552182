// Each test assembles a tiny program by hand (push the arguments, CALL the built-in, STORE its result
// into the variable "result", END) and runs it on a machine without an instrument, then reads the
// variables back. Arrays are integer arrays created by the fixture; pitch-class arrays hold one
// octave set per class, C first.

#include "TestSupport.h"
#include "scripting/Builtin.h"
#include "scripting/BuiltinsSupport.h"
#include "scripting/Program.h"
#include "scripting/Script.h"
#include "scripting/VM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr int kPitchClasses = 12;
// Octave sets are bit masks with bit n for octave n: 1 << 4 marks octave 4, and the cases below
// write octave 3 as 1 << 3.
constexpr int32_t kFourthOctave = 1 << 4;
constexpr int32_t kFifthOctave = 1 << 5;
// Length of every array the sort test builds; the descending shape counts down from this value,
// 1000, to 1.
constexpr int kSortElements = 1000;

// Fixture that builds a program by hand and runs it on its own VM, which has no instrument. Each
// helper appends one instruction to program.code. Variables are owned by program.variables, so
// assigning a fresh Program() destroys every Variable pointer handed out before it. Tests that
// must keep earlier variables shrink the code with code.resize(1) instead.
class BuiltinsTest : public ::testing::Test
{
protected:
    // One-element Integer variable, used both for results and for out-arguments that built-ins
    // write.
    Variable* integer(const char* name)
    {
        return add(name, Variable::Integer, 1);
    }

    Variable* text(const char* name)
    {
        return add(name, Variable::String, 1);
    }

    // String array with the given number of elements, used to show that array_length counts text
    // arrays too.
    Variable* texts(const char* name, int elements)
    {
        return add(name, Variable::StringArray, elements);
    }

    // Allocates exactly values.size() elements and then writes each one through intSlot; an empty
    // vector gives a zero-element array such as %empty.
    Variable* array(const char* name, const std::vector<int32_t>& values)
    {
        Variable* v = add(name, Variable::IntegerArray, static_cast<int>(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            *v->intSlot(static_cast<int>(i)) = values[i];
        return v;
    }

    // A pitch-class array with the given classes held in one octave.
    Variable* classes(const char* name, std::initializer_list<int> held, int32_t octaves = kFourthOctave)
    {
        // Starts from twelve zero classes and sets each held class to the whole mask, e.g. held
        // {2, 6, 9} with the default mask gives elements 2, 6 and 9 equal to 16 and all others 0.
        std::vector<int32_t> values(kPitchClasses, 0);
        for (int p : held)
            values[static_cast<size_t>(p)] = octaves;
        return array(name, values);
    }

    // Fills only code, value and variable; the instruction's other fields stay at their defaults.
    void emit(int32_t code, int32_t value = 0, Variable* variable = nullptr)
    {
        Instruction instruction;
        instruction.code = code;
        instruction.value = value;
        instruction.variable = variable;
        program.code.push_back(instruction);
    }

    void pushK(int32_t value) { emit(OP_PUSHK, value); }
    void pushV(Variable* variable) { emit(OP_PUSHV, 0, variable); }
    // The index constant is pushed first and OP_INDEX names the array, so the machine takes the
    // index from the stack. inc, dec and out-arguments then act on that single element, and
    // indexes 4 or -1 show what happens outside the array.
    void pushElement(Variable* variable, int32_t index)
    {
        pushK(index);
        emit(OP_INDEX, 0, variable);
    }
    // String literals travel in the instruction's text field rather than in value, unlike pushK.
    void pushS(const char* literal)
    {
        Instruction instruction;
        instruction.code = OP_PUSHS;
        instruction.text = literal;
        program.code.push_back(instruction);
    }
    // The ASSERT_NE here returns from this helper only, not from the test. A misspelled name is
    // recorded as a failure, no CALL is emitted, and the test goes on.
    void call(const char* name)
    {
        const Builtin* builtin = Builtins::find(name);
        ASSERT_NE(builtin, nullptr) << name;
        Instruction instruction;
        instruction.code = OP_CALL;
        instruction.builtin = builtin;
        program.code.push_back(instruction);
    }
    // Pops the top of the stack into the variable; for an array this writes element 0, as
    // IdentifyChordWritesIntoAnArrayElement shows.
    void store(Variable* variable) { emit(OP_STORE, 0, variable); }

    // Ends the program and runs it from the start; the machine's text buffer keeps its message.
    void run()
    {
        // A program that is rerun, as the random test does 2000 times, already ends in END.
        // Nothing is appended then, so the code does not grow between runs.
        if (program.code.back().code != OP_END || program.size() == 1)
            emit(OP_END);
        machine.setProgram(&program);
        // Messages from built-ins such as message() land in status, which also serves as the
        // failure text of the ASSERT below.
        machine.setTextBuffer(status);
        // Starts at -1 so that the check after the run proves machine.run actually wrote it.
        int wait = -1;
        ASSERT_EQ(machine.run(1, wait), 0) << status;
        EXPECT_EQ(wait, 0);
    }

    // Runs name(arguments...) on constants and gives its integer result.
    int32_t callWith(const char* name, std::initializer_list<int32_t> arguments)
    {
        // Starts from an empty program, so any Variable pointer taken before this call no longer
        // refers to a live variable.
        program = Program();
        Variable* result = integer("result");
        for (int32_t argument : arguments)
            pushK(argument);
        call(name);
        store(result);
        run();
        return result->intAt(0);
    }

    Program program;
    VM machine;
    // Zero-initialized so status is an empty C string until the machine writes a message.
    char status[ScriptConfig::kStringBytes] = {};

private:
    // Each Variable sits in its own unique_ptr, so its address stays the same when
    // program.variables grows. The raw pointer returned stays valid until the program is replaced.
    Variable* add(const char* name, Variable::Kind kind, int elements)
    {
        auto variable = std::make_unique<Variable>();
        variable->name = name;
        variable->kind = kind;
        variable->allocate(elements);
        program.variables.push_back(std::move(variable));
        return program.variables.back().get();
    }
};

struct IntegerCase
{
    const char* name;
    std::vector<int32_t> arguments;
    int32_t expected;
};

TEST_F(BuiltinsTest, ArithmeticOnConstants)
{
    // Rows show these rules. sh_left takes counts 32 and 33 as 0 and 1, leaves the value alone for
    // a count of -1, and gives INT32_MIN for 3 << 31. abs(INT32_MIN) wraps to itself. lsb is value
    // & 127, so -1 gives 127. msb is value >> 7, so 0x1234 gives 0x24 and -128 gives -1. in_range
    // is inclusive and answers 0 for reversed bounds. random with low above high returns low.
    const IntegerCase cases[] = {
        {"abs", {-5}, 5},
        {"abs", {7}, 7},
        {"abs", {INT32_MIN}, INT32_MIN},
        {"sh_left", {1, 4}, 16},
        {"sh_left", {1, 32}, 1},
        {"sh_left", {1, 33}, 2},
        {"sh_left", {1, -1}, 1},
        {"sh_left", {3, 31}, INT32_MIN},
        {"sh_right", {-16, 2}, -4},
        {"sh_right", {-1, 31}, -1},
        {"sh_right", {256, 0}, 256},
        {"in_range", {5, 1, 5}, 1},
        {"in_range", {1, 1, 5}, 1},
        {"in_range", {0, 1, 5}, 0},
        {"in_range", {3, 5, 1}, 0},
        {"lsb", {0x1234}, 0x34},
        {"lsb", {-1}, 127},
        {"msb", {0x1234}, 0x24},
        {"msb", {16383}, 127},
        {"msb", {-128}, -1},
        {"random", {5, 5}, 5},
        {"random", {9, 1}, 9},
        {"random", {INT32_MAX, INT32_MIN}, INT32_MAX},
        {"pgs_key_exists", {0}, 0}, // a number is no key
    };
    for (const IntegerCase& c : cases)
    {
        program = Program();
        Variable* result = integer("result");
        for (int32_t argument : c.arguments)
            pushK(argument);
        call(c.name);
        store(result);
        run();
        // Builds a label such as "sh_left(1,32,)" so a failing row can be told apart from the
        // others that share a built-in name.
        std::string row = std::string(c.name) + "(";
        for (int32_t argument : c.arguments)
            row += std::to_string(argument) + ",";
        EXPECT_EQ(result->intAt(0), c.expected) << row << ")";
    }
}

TEST_F(BuiltinsTest, TextResults)
{
    struct TextCase
    {
        const char* name;
        std::vector<int32_t> arguments;
        const char* expected;
    };
    // output_channel_name writes channel + 1 in decimal: 0 gives "1", -2 gives "-1", and INT32_MAX
    // + 1 wraps to "-2147483648".
    const TextCase cases[] = {
        {"output_channel_name", {0}, "1"},
        {"output_channel_name", {15}, "16"},
        {"output_channel_name", {-2}, "-1"},
        {"output_channel_name", {INT32_MAX}, "-2147483648"},
    };
    for (const TextCase& c : cases)
    {
        program = Program();
        Variable* result = text("result$");
        for (int32_t argument : c.arguments)
            pushK(argument);
        call(c.name);
        store(result);
        run();
        EXPECT_STREQ(result->textAt(0), c.expected) << c.name << "(" << c.arguments[0] << ")";
    }
}

TEST_F(BuiltinsTest, ResultTakesThePlaceOfTheFirstArgument)
{
    // Values pushed before the call stay below its result.
    Variable* below = integer("below");
    Variable* result = integer("result");
    // Before the call the stack holds 77, 1, 2, 3. in_range replaces its three arguments with its
    // result, leaving 77, 0. The first store therefore takes 0 and the second takes 77.
    pushK(77);
    pushK(1);
    pushK(2);
    pushK(3);
    call("in_range"); // in_range(1, 2, 3) = 0
    store(result);
    store(below);
    run();
    EXPECT_EQ(result->intAt(0), 0);
    EXPECT_EQ(below->intAt(0), 77);
}

TEST_F(BuiltinsTest, RandomStaysInsideItsBoundsAndReachesEveryValue)
{
    struct Bounds
    {
        int32_t low;
        int32_t high;
    };
    const Bounds cases[] = {{-3, 3}, {0, 1}, {100, 103}};
    // A fixed seed keeps the 2000 draws the same on every run.
    Builtins::seedRandom(12345);
    for (const Bounds& bounds : cases)
    {
        // The program is built once per range and rerun 2000 times; each run overwrites result.
        program = Program();
        Variable* result = integer("result");
        pushK(bounds.low);
        pushK(bounds.high);
        call("random");
        store(result);
        std::set<int32_t> seen;
        for (int i = 0; i < 2000; ++i)
        {
            run();
            int32_t value = result->intAt(0);
            ASSERT_GE(value, bounds.low);
            ASSERT_LE(value, bounds.high);
            seen.insert(value);
        }
        // With at most seven possible values, 2000 draws must reach each one, e.g. -3..3 must
        // yield 7 distinct values.
        EXPECT_EQ(static_cast<int32_t>(seen.size()), bounds.high - bounds.low + 1) << bounds.low << ".." << bounds.high;
    }
}

TEST_F(BuiltinsTest, RandomOverWideRangesDoesNotOverflow)
{
    // These spans do not fit in 32 bits. The source gives 0..2^31-1, so a value lies between min and
    // min + 2^31 - 1 (and never above max).
    struct Bounds
    {
        int32_t low;
        int32_t high;
    };
    const Bounds cases[] = {{INT32_MIN, INT32_MAX}, {-10, INT32_MAX}, {INT32_MIN, 10}, {0, INT32_MAX}};
    Builtins::seedRandom(7);
    for (const Bounds& bounds : cases)
    {
        std::set<int32_t> seen;
        for (int i = 0; i < 200; ++i)
        {
            // Widened to int64 so that low + INT32_MAX below cannot overflow. For
            // INT32_MIN..INT32_MAX that bound is -1, so every value must lie in INT32_MIN..-1.
            int64_t value = callWith("random", {bounds.low, bounds.high});
            ASSERT_GE(value, bounds.low);
            ASSERT_LE(value, bounds.high);
            ASSERT_LE(value, int64_t{bounds.low} + INT32_MAX);
            seen.insert(static_cast<int32_t>(value));
        }
        // More than 150 distinct values out of 200 draws shows the results spread over the range
        // rather than sticking to a few values.
        EXPECT_GT(seen.size(), 150u) << bounds.low << ".." << bounds.high;
    }
}

TEST_F(BuiltinsTest, RandomRepeatsAfterTheSameSeed)
{
    // Reseeding restarts the sequence: the same seed must give the same 20 values, another seed a
    // different list, and nextRandom never returns a negative value.
    auto draw = [](uint32_t seed) {
        Builtins::seedRandom(seed);
        std::vector<int32_t> values;
        for (int i = 0; i < 20; ++i)
            values.push_back(Builtins::nextRandom());
        return values;
    };
    std::vector<int32_t> first = draw(99);
    EXPECT_EQ(draw(99), first);
    EXPECT_NE(draw(100), first);
    for (int32_t value : first)
        EXPECT_GE(value, 0);
}

TEST_F(BuiltinsTest, IncAndDecChangeTheNamedElementOnly)
{
    Variable* values = array("%values", {10, 20, INT32_MAX, INT32_MIN});
    Variable* scalar = integer("$scalar");
    Variable* word = text("@word");
    word->setText(0, "abc");
    // inc and dec pop their element argument and leave nothing on the stack, so no store follows
    // them.
    pushElement(values, 1);
    call("inc");
    pushElement(values, 2);
    call("inc");
    pushElement(values, 3);
    call("dec");
    pushElement(values, 4); // outside: nothing happens
    call("inc");
    pushElement(values, -1);
    call("dec");
    pushV(scalar);
    call("dec");
    pushV(word);
    call("inc");
    run();
    EXPECT_EQ(values->intAt(0), 10);
    EXPECT_EQ(values->intAt(1), 21);
    // INT32_MAX + 1 wraps to INT32_MIN, and INT32_MIN - 1 wraps back to INT32_MAX.
    EXPECT_EQ(values->intAt(2), INT32_MIN);
    EXPECT_EQ(values->intAt(3), INT32_MAX);
    EXPECT_EQ(scalar->intAt(0), -1);
    // A string variable passed to inc keeps its text, and the run still succeeds.
    EXPECT_STREQ(word->textAt(0), "abc");
}

TEST_F(BuiltinsTest, SortOrdersAThousandElementsEitherWay)
{
    // Inputs that make a naive quicksort quadratic are among the shapes.
    struct Shape
    {
        const char* name;
        int32_t (*value)(int i);
    };
    // Because 1009 is prime and 7919 is not a multiple of it, the scrambled shape gives 1000
    // distinct values from -500 to 508.
    const Shape shapes[] = {
        {"scrambled", [](int i) { return (i * 7919) % 1009 - 500; }},
        {"ascending", [](int i) { return i; }},
        {"descending", [](int i) { return kSortElements - i; }},
        {"all equal", [](int) { return 4; }},
        {"extremes", [](int i) { return i % 2 == 0 ? INT32_MIN : INT32_MAX; }},
    };
    for (const Shape& shape : shapes)
    {
        // Any nonzero flag, including -5, means descending, as the expected order below shows.
        for (int descending : {0, 1, -5})
        {
            program = Program();
            std::vector<int32_t> input(kSortElements);
            for (int i = 0; i < kSortElements; ++i)
                input[static_cast<size_t>(i)] = shape.value(i);
            Variable* values = array("%values", input);
            pushV(values);
            pushK(descending);
            call("sort");
            run();

            std::vector<int32_t> expected = input;
            if (descending != 0)
                std::sort(expected.begin(), expected.end(), [](int32_t a, int32_t b) { return a > b; });
            else
                std::sort(expected.begin(), expected.end());
            // Reads the 1000 elements straight from the array's storage, starting at slot 0.
            std::vector<int32_t> sorted(values->intSlot(0), values->intSlot(0) + kSortElements);
            EXPECT_EQ(sorted, expected) << shape.name << ", descending " << descending;
        }
    }
}

TEST_F(BuiltinsTest, SortIgnoresAnythingButAnIntegerArray)
{
    // A scalar and a string literal given to array_sort must leave the value untouched and must
    // not stop the run.
    Variable* scalar = integer("$x");
    *scalar->intSlot(0) = 5;
    pushV(scalar);
    pushK(0);
    call("array_sort");
    pushS("text");
    pushK(1);
    call("array_sort");
    run();
    EXPECT_EQ(scalar->intAt(0), 5);
}

TEST_F(BuiltinsTest, ArrayFindGivesTheFirstMatch)
{
    // 7 occurs at indexes 1 and 3, so array_find answers 1. A value not in the array, or a
    // non-array argument, gives -1.
    Variable* values = array("%values", {3, 7, 9, 7});
    Variable* scalar = integer("$x");
    *scalar->intSlot(0) = 7;
    const struct
    {
        Variable* array;
        int32_t wanted;
        int32_t expected;
    } cases[] = {{values, 7, 1}, {values, 3, 0}, {values, 8, -1}, {scalar, 7, -1}};
    for (const auto& c : cases)
    {
        // resize(1) drops the previous round's instructions but keeps the variables. values and
        // scalar stay alive, and each round adds one more "result".
        program.code.resize(1);
        Variable* result = integer("result");
        pushV(c.array);
        pushK(c.wanted);
        call("array_find");
        store(result);
        run();
        EXPECT_EQ(result->intAt(0), c.expected) << c.array->name << " " << c.wanted;
    }
}

TEST_F(BuiltinsTest, ArrayLengthCountsArrayElementsOnly)
{
    Variable* values = array("%values", {1, 2, 3, 4, 5});
    // array_length and num_elements are both tried: 5 for the integer array, 0 for an empty array,
    // a scalar or a literal, and 3 for the three-element string array.
    Variable* empty = array("%empty", {});
    Variable* scalar = integer("$x");
    Variable* words = texts("!words", 3);
    Variable* a = integer("a");
    Variable* b = integer("b");
    Variable* c = integer("c");
    Variable* d = integer("d");
    Variable* e = integer("e");
    pushV(values);
    call("array_length");
    store(a);
    pushV(empty);
    call("num_elements");
    store(b);
    pushV(scalar);
    call("array_length");
    store(c);
    pushS("literal");
    call("array_length");
    store(d);
    pushV(words);
    call("array_length");
    store(e);
    run();
    EXPECT_EQ(a->intAt(0), 5);
    EXPECT_EQ(b->intAt(0), 0);
    EXPECT_EQ(c->intAt(0), 0);
    EXPECT_EQ(d->intAt(0), 0);
    EXPECT_EQ(e->intAt(0), 3);
}

TEST_F(BuiltinsTest, ArrayEqualComparesSizeAndContent)
{
    Variable* base = array("%base", {1, 2, 3});
    Variable* same = array("%same", {1, 2, 3});
    Variable* other = array("%other", {1, 2, 4});
    // Equal sizes and equal elements give 1, an array compared with itself gives 1, and a longer
    // array with an equal prefix gives 0. Any scalar gives 0, even a scalar compared with itself.
    Variable* longer = array("%longer", {1, 2, 3, 0});
    Variable* scalar = integer("$x");
    const struct
    {
        Variable* a;
        Variable* b;
        int32_t expected;
    } cases[] = {
        {base, same, 1}, {base, base, 1}, {base, other, 0}, {base, longer, 0}, {base, scalar, 0}, {scalar, scalar, 0},
    };
    for (const auto& c : cases)
    {
        program.code.resize(1);
        Variable* result = integer("result");
        pushV(c.a);
        pushV(c.b);
        call("array_equal");
        store(result);
        run();
        EXPECT_EQ(result->intAt(0), c.expected) << c.a->name << " vs " << c.b->name;
    }
}

TEST_F(BuiltinsTest, ArrayCopyCopiesWhatFitsOrFillsWithAValue)
{
    struct CopyCase
    {
        const char* what;
        std::vector<int32_t> source; // empty: the source is the constant below
        int32_t constant;
        std::vector<int32_t> destination;
        std::vector<int32_t> expected;
    };
    // array_copy copies min(source, destination) elements and leaves the rest of the destination
    // as it was. A constant source writes that value into every element instead.
    const CopyCase cases[] = {
        {"shorter source", {7, 8}, 0, {1, 1, 1, 1}, {7, 8, 1, 1}},
        {"longer source", {7, 8, 9, 10}, 0, {1, 1}, {7, 8}},
        {"constant fills", {}, 6, {1, 2, 3}, {6, 6, 6}},
        {"zero clears", {}, 0, {1, 2, 3}, {0, 0, 0}},
    };
    for (const CopyCase& c : cases)
    {
        program = Program();
        Variable* destination = array("%destination", c.destination);
        // The source argument is pushed before the destination.
        if (c.source.empty())
            pushK(c.constant);
        else
            pushV(array("%source", c.source));
        pushV(destination);
        call("array_copy");
        run();
        std::vector<int32_t> copied;
        for (int i = 0; i < destination->count; ++i)
            copied.push_back(destination->intAt(i));
        EXPECT_EQ(copied, c.expected) << c.what;
    }
}

TEST_F(BuiltinsTest, ArrayCopyNeedsAnIntegerArrayDestination)
{
    // A scalar destination must keep its value 3 when array_copy is given an integer array source.
    Variable* source = array("%source", {4, 5});
    Variable* scalar = integer("$x");
    *scalar->intSlot(0) = 3;
    pushV(source);
    pushV(scalar);
    call("array_copy");
    run();
    EXPECT_EQ(scalar->intAt(0), 3);
}

// One chord per row: the held classes and the octave set they are held in, and what
// identify_chord answers.
struct ChordCase
{
    const char* chord;
    std::vector<int> held;
    int32_t type;
    int32_t root;
};

TEST_F(BuiltinsTest, IdentifyChord)
{
    // The root out-variable is pushed first and the twelve-element octave array second. The chord
    // type comes back as the result, and an empty array gives -1 for both.
    const ChordCase cases[] = {
        {"C E G", {0, 4, 7}, 1, 0},
        {"C E G B", {0, 4, 7, 11}, 4, 0},
        {"C alone", {0}, 0, 0},
        {"nothing", {}, -1, -1},
        {"A C E", {9, 0, 4}, 7, 9},
        {"G B D F", {7, 11, 2, 5}, 3, 7},
        {"C Eb Gb", {0, 3, 6}, 12, 0},
        {"C E G#", {0, 4, 8}, 6, 0},
        {"C F G", {0, 5, 7}, 14, 0},
        {"C D G", {0, 2, 7}, 13, 0},
        {"C Eb G Bb", {0, 3, 7, 10}, 9, 0},
        {"C Eb Gb Bb", {0, 3, 6, 10}, 11, 0},
        {"C G", {0, 7}, 0, 0},
        {"C C# D (equal scores: the lower root wins)", {0, 1, 2}, 4, 1},
    };
    for (const ChordCase& c : cases)
    {
        program = Program();
        std::vector<int32_t> octaves(kPitchClasses, 0);
        for (int p : c.held)
            octaves[static_cast<size_t>(p)] = kFourthOctave;
        Variable* held = array("%held", octaves);
        Variable* root = integer("$root");
        Variable* result = integer("result");
        pushV(root);
        pushV(held);
        call("identify_chord");
        store(result);
        run();
        EXPECT_EQ(result->intAt(0), c.type) << c.chord;
        EXPECT_EQ(root->intAt(0), c.root) << c.chord;
    }
}

TEST_F(BuiltinsTest, ChordFunctionsNeedTwelveElements)
{
    // An 11-element array and a scalar must both make identify_chord and identify_interval give
    // -1, both as the result and in the out-variable.
    Variable* shortArray = array("%short", std::vector<int32_t>(kPitchClasses - 1, kFourthOctave));
    Variable* scalar = integer("$x");
    for (const char* name : {"identify_chord", "identify_interval"})
    {
        for (Variable* source : {shortArray, scalar})
        {
            // The code is cut back each round, but shortArray and scalar stay alive because the
            // variables are kept.
            program.code.resize(1);
            Variable* out = integer("$out");
            Variable* result = integer("result");
            pushV(out);
            pushV(source);
            call(name);
            store(result);
            run();
            EXPECT_EQ(result->intAt(0), -1) << name << " on " << source->name;
            EXPECT_EQ(out->intAt(0), -1) << name << " on " << source->name;
        }
    }
}

TEST_F(BuiltinsTest, IdentifyChordWritesIntoAnArrayElement)
{
    Variable* held = classes("%held", {2, 6, 9}); // D F# A
    Variable* answers = array("%answers", {0, 0, 0});
    // The out-argument is element 1 of answers, so the root D (class 2) lands there. The result,
    // 1, is stored into element 0 by store(answers).
    pushElement(answers, 1);
    pushV(held);
    call("identify_chord");
    store(answers);
    run();
    EXPECT_EQ(answers->intAt(0), 1);
    EXPECT_EQ(answers->intAt(1), 2);
}

TEST_F(BuiltinsTest, IdentifyChordAndBass)
{
    struct BassCase
    {
        const char* chord;
        std::vector<int32_t> octaves;
        int32_t type;
        int32_t root;
        int32_t bass;
    };
    // ORs masks so one class can be held in several octaves, e.g. E3 and E5 give (1 << 3) | (1 <<
    // 5) = 40.
    auto held = [](std::initializer_list<std::pair<int, int32_t>> notes) {
        std::vector<int32_t> octaves(kPitchClasses, 0);
        for (const auto& note : notes)
            octaves[static_cast<size_t>(note.first)] |= note.second;
        return octaves;
    };
    const BassCase cases[] = {
        {"nothing", held({}), -1, -1, -1},
        {"E alone", held({{4, kFourthOctave}}), 0, 4, 4},
        {"C E G in one octave", held({{0, kFourthOctave}, {4, kFourthOctave}, {7, kFourthOctave}}), 1, 0, 0},
        // E and G reach equally high and share their octave: no separate bass, the low C is the root.
        {"C3 E4 G4", held({{0, 1 << 3}, {4, kFourthOctave}, {7, kFourthOctave}}), 1, 0, 0},
        // The E held below and above the others is the bass; the chord is read with C preferred.
        {"E3 C4 G4 E5", held({{4, (1 << 3) | kFifthOctave}, {0, kFourthOctave}, {7, kFourthOctave}}), 1, 0, 4},
        // A C far above the rest is a separate bass that leaves the chord: E and G alone are minor.
        {"E4 G4 C6", held({{4, kFourthOctave}, {7, kFourthOctave}, {0, 1 << 6}}), 7, 4, 0},
    };
    for (const BassCase& c : cases)
    {
        program = Program();
        Variable* octaves = array("%held", c.octaves);
        Variable* root = integer("$root");
        Variable* bass = integer("$bass");
        Variable* result = integer("result");
        // Root and bass out-variables are pushed in that order before the octave array.
        pushV(root);
        pushV(bass);
        pushV(octaves);
        call("identify_chord_and_bass");
        store(result);
        run();
        EXPECT_EQ(result->intAt(0), c.type) << c.chord;
        EXPECT_EQ(root->intAt(0), c.root) << c.chord;
        EXPECT_EQ(bass->intAt(0), c.bass) << c.chord;
    }
}

TEST_F(BuiltinsTest, IdentifyInterval)
{
    struct IntervalCase
    {
        const char* notes;
        std::vector<int32_t> octaves;
        int32_t interval;
        int32_t topClass;
    };
    auto held = [](std::initializer_list<std::pair<int, int32_t>> notes) {
        std::vector<int32_t> octaves(kPitchClasses, 0);
        for (const auto& note : notes)
            octaves[static_cast<size_t>(note.first)] |= note.second;
        return octaves;
    };
    // For the empty array the result is -1 while out still reads 0, whereas the chord functions
    // above write -1 into their out-variable. Three held classes also give -1.
    const IntervalCase cases[] = {
        {"nothing", held({}), -1, 0},
        {"C4", held({{0, kFourthOctave}}), 0, 0},
        {"C4 C5", held({{0, kFourthOctave | kFifthOctave}}), 12, 0},
        {"C3 C5", held({{0, (1 << 3) | kFifthOctave}}), 0, 0},
        {"C4 E4", held({{0, kFourthOctave}, {4, kFourthOctave}}), 4, 0},
        {"C4 E5", held({{0, kFourthOctave}, {4, kFifthOctave}}), 8, 4},
        {"C5 G4", held({{0, kFifthOctave}, {7, kFourthOctave}}), 19, 0},
        {"C5 G3", held({{0, kFifthOctave}, {7, 1 << 3}}), 19, 0},
        {"C3 E5", held({{0, 1 << 3}, {4, kFifthOctave}}), 20, 4},
        {"C4 D4 E4", held({{0, kFourthOctave}, {2, kFourthOctave}, {4, kFourthOctave}}), -1, 0},
    };
    for (const IntervalCase& c : cases)
    {
        program = Program();
        Variable* octaves = array("%held", c.octaves);
        Variable* out = integer("$out");
        Variable* result = integer("result");
        pushV(out);
        pushV(octaves);
        call("identify_interval");
        store(result);
        run();
        EXPECT_EQ(result->intAt(0), c.interval) << c.notes;
        EXPECT_EQ(out->intAt(0), c.topClass) << c.notes;
    }
}

TEST_F(BuiltinsTest, MessageWithoutScriptGoesToTheTextBuffer)
{
    // The compiler passes the line of the call on top of the text.
    pushS("level ");
    // OP_CONCAT joins "level " and 42 into one text, which becomes message's first argument; 12 is
    // the line pushed above it.
    pushK(42);
    emit(OP_CONCAT);
    pushK(12);
    call("message");
    run();
    EXPECT_STREQ(status, "level 42");
}

TEST_F(BuiltinsTest, PrintReportsTheTextWithItsLineThroughTheScript)
{
    // Created before the run so that whatever print writes during the run can be searched
    // afterwards.
    CapturedText captured;
    Script script(nullptr);
    machine.setScript(&script);
    pushS("hello");
    pushK(12);
    call("print");
    run();
    EXPECT_STREQ(script.getStatus(), "hello");
    EXPECT_TRUE(captured.contains("line 12: hello\n")) << captured.text();
}

// Readers that are accepted without effect give the empty result of their type.
TEST_F(BuiltinsTest, ReadersWithoutEffectGiveZeroOrEmptyText)
{
    for (const char* name : {"get_engine_par", "get_engine_par_disp", "get_control_par_str", "get_menu_item_str",
                             "get_menu_item_value", "get_control_arr"})
    {
        program = Program();
        const Builtin* builtin = Builtins::find(name);
        ASSERT_NE(builtin, nullptr) << name;
        // The first signature character decides the result type: 's' means a text result, checked
        // against "", and anything else an integer checked against 0.
        const bool textResult = builtin->signature[0] == 's';
        Variable* result = textResult ? text("result$") : integer("result");
        // argumentCount() tells how many arguments to push; each one is the constant 3.
        for (int i = 0; i < builtin->argumentCount(); ++i)
            pushK(3);
        call(name);
        store(result);
        run();
        if (textResult)
            EXPECT_STREQ(result->textAt(0), "") << name;
        else
            EXPECT_EQ(result->intAt(0), 0) << name;
    }
}

TEST_F(BuiltinsTest, BuiltinsWithoutEffectRemoveTheirArguments)
{
    // Each call leaves nothing behind: the value pushed first is still on top afterwards.
    const char* names[] = {"set_ui_height", "will_never_terminate", "set_listener", "set_control_arr",
                           "set_menu_item_str", "make_persistent", "pgs_create_key", "move_control"};
    for (const char* name : names)
    {
        program = Program();
        Variable* result = integer("result");
        Variable* argument = integer("$arg");
        const Builtin* builtin = Builtins::find(name);
        ASSERT_NE(builtin, nullptr) << name;
        // 55 lies beneath the arguments. If the built-in pops all of them and pushes nothing,
        // store takes 55.
        pushK(55);
        for (int i = 0; i < builtin->argumentCount(); ++i)
            pushV(argument);
        call(name);
        store(result);
        run();
        EXPECT_EQ(result->intAt(0), 55) << name;
    }
}
} // namespace
