// Fuzz target for the description reader, the writer and the value path API.
//
// Input: a description text, then any number of operations, each after a zero byte:
//   g<path>            read the value at path
//   i<path>=<n>,<n>..  write integers (several numbers write consecutive elements)
//   r<path>=<x>,..     write reals;  n<path>=<x>,..  write normalized reals
//   s<path>=<text>     write a text (a description text for module rows)
// Invariants checked: the full text of whatever was read reads back to the same text, and the short
// form reads back to the same values.

#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "state/StringUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
void quiet(void*, const char*) {}

// The full text is the baseline for three checks, and any failure prints the text and aborts. The
// full text must read back, its re-serialization must match it exactly, and the short text must
// read back into a module whose full text equals the baseline. The short form may therefore drop
// only values that reading can restore.
void checkRoundTrip(Module* module)
{
    std::string full = serializeToString(module, true);
    std::unique_ptr<Module> again(deserialize(full.c_str(), nullptr));
    if (again == nullptr)
    {
        std::fprintf(stderr, "full text does not read back:\n%s\n", full.c_str());
        std::abort();
    }
    std::string fullAgain = serializeToString(again.get(), true);
    if (fullAgain != full)
    {
        std::fprintf(stderr, "full text is not stable:\n%s\n---\n%s\n", full.c_str(), fullAgain.c_str());
        std::abort();
    }
    std::string brief = serializeToString(module, false);
    std::unique_ptr<Module> fromBrief(deserialize(brief.c_str(), nullptr));
    if (fromBrief == nullptr || serializeToString(fromBrief.get(), true) != full)
    {
        std::fprintf(stderr, "short text loses values:\n%s\n", brief.c_str());
        std::abort();
    }
}

// Exercises value-to-text and text-to-value conversion on element 0 of every row that has at least
// one element and whose type is not ordered after Param::Integer. The results are discarded, so
// only faults inside the conversions matter.
void showValues(Module* module)
{
    char text[256];
    const Param* table = module->getParameterList();
    for (int row = 0; row < module->getNumParameters(); ++row)
    {
        const Param& p = table[row];
        if (p.type > Param::Integer || module->getCount(row) == 0)
            continue;
        table[row].valueToString(text, module->getNumber(row, 0));
        table[row].stringToValue(text);
    }
}

// Empty parts are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty part. This is
// why parts[0] always exists in the entry point.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The first character picks the operation, and the rest splits at the first '=' into path and
// value. Without an '=', the whole rest is the path and the value is empty. Kinds other than g, s,
// i, r and n do nothing.
void runOperation(Instrument* instrument, const std::string& op)
{
    if (op.empty())
        return;
    char kind = op[0];
    std::string rest = op.substr(1);
    size_t equals = rest.find('=');
    std::string path = rest.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : rest.substr(equals + 1);
    if (kind == 'g')
    {
        Param::Type type;
        int element = -1;
        // Reads with element -1 and then looks the path up. If an owner is found, the parent
        // search and the lookup by owner, row and element are run too. All results are discarded.
        instrument->get(path.c_str(), type, element);
        int row, count, tableCount;
        if (Module* owner = instrument->find(path.c_str(), row, type, element, count, tableCount))
        {
            recursiveFindInParent(owner);
            instrument->find(owner, row, element);
        }
        return;
    }
    if (kind == 's')
    {
        const char* text = value.c_str();
        // A String write passes the address of the C-string pointer, which stays valid until
        // `value` goes out of scope at return.
        instrument->set(path.c_str(), Param::String, ParamValue{&text, 0}, false);
        return;
    }
    std::vector<std::string> items = split(value, ',');
    if (items.size() > 64)
        items.resize(64);
    // A negative count tells the setter to write consecutive elements: "1,2,3" gives -3, while a
    // single item gives 0.
    int32_t batch = items.size() > 1 ? -static_cast<int32_t>(items.size()) : 0;
    if (kind == 'i')
    {
        std::vector<int32_t> numbers;
        for (const std::string& item : items)
        {
            double v = 0;
            StringUtils::readNumber(v, item.c_str());
            numbers.push_back(clampToInt32(v));
        }
        instrument->set(path.c_str(), Param::Integer, ParamValue{numbers.data(), batch}, false);
    }
    else if (kind == 'r' || kind == 'n')
    {
        std::vector<double> numbers;
        for (const std::string& item : items)
        {
            double v = 0;
            StringUtils::readNumber(v, item.c_str());
            numbers.push_back(v);
        }
        instrument->set(path.c_str(), kind == 'r' ? Param::Real : Param::Normalized,
                        ParamValue{numbers.data(), batch}, false);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initializer runs once per process, so the sink is installed only once.
    static bool silenced = [] {
        setDebugTextSink(&quiet, nullptr);
        return true;
    }();
    (void)silenced;

    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts = split(input, '\0');
    std::unique_ptr<Module> module(deserialize(parts[0].c_str(), nullptr));
    // The type-only reader is run on the same text, and its result is ignored.
    deserializeTypeOnly(parts[0].c_str());
    if (module == nullptr)
        return 0;
    showValues(module.get());
    checkRoundTrip(module.get());
    // Operations apply only when the root is an Instrument, at most 31 of them (parts 1 to 31).
    // The round trip is checked again afterwards, since the writes may have changed values.
    if (auto* instrument = dynamic_cast<Instrument*>(module.get()))
    {
        for (size_t i = 1; i < parts.size() && i < 32; ++i)
            runOperation(instrument, parts[i]);
        checkRoundTrip(instrument);
    }
    return 0;
}
