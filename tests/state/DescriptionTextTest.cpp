// Reading and writing module descriptions. Fixtures are small inline descriptions (a group with a
// zone, an instrument with two groups) read through the real reader and checked by the values the
// modules hold, the messages the engine prints and the exact text the writer produces.

#include "TestSupport.h"

#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Zone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
// deserialize returns a new module, or nullptr on failure. The unique_ptr owns the result.
std::unique_ptr<Module> read(const char* text)
{
    return std::unique_ptr<Module>(deserialize(text, nullptr));
}

// The flag picks the full form (true) or the form that leaves defaults out (false).
std::string fullText(Module* module)
{
    return serializeToString(module, true);
}

std::string shortText(Module* module)
{
    return serializeToString(module, false);
}
} // namespace

TEST(DescriptionReader, SeparatorsAreOptional)
{
    // Colons and commas may be left out and both quote kinds are accepted. Equal full texts show
    // that both readings built the same module.
    auto bare = read("{ 'Module' 'Group' 'Volume' 0.25 'Name' \"G\" }");
    auto json = read("{ \"Module\": \"Group\", \"Volume\": 0.25, \"Name\": 'G' }");
    ASSERT_NE(bare, nullptr);
    ASSERT_NE(json, nullptr);
    EXPECT_DOUBLE_EQ(bare->getReal(Group::kVolume), 0.25);
    EXPECT_EQ(fullText(bare.get()), fullText(json.get()));
}

TEST(DescriptionReader, ByteOrderMarkIsSkipped)
{
    // These three bytes are the UTF-8 byte order mark, which is skipped before the opening brace.
    auto withMark = read("\xEF\xBB\xBF{ 'Module':'Zone', 'Root Key':61 }");
    ASSERT_NE(withMark, nullptr);
    EXPECT_EQ(withMark->getInt(Zone::kRootKey), 61);
}

struct FailureCase
{
    const char* what;
    const char* text;
    const char* message;
};

TEST(DescriptionReader, FailuresPrintTheirMessageAndYieldNothing)
{
    // Each failure yields nullptr and prints its cause on a line, followed by the line-1 report
    // since every text is one line. Module must be the first key, so a late Module fails just like
    // a misspelt type. An unterminated string or object runs to the end of the text and reports a
    // missing brace.
    const FailureCase cases[] = {
        {"boolean value", "{ 'Module':'Group', 'Active': true }", "expected a parameter value"},
        {"string for a real", "{ 'Module':'Group', 'Volume': 'loud' }", "not a string param"},
        {"number for a string", "{ 'Module':'Group', 'Name': 3 }", "not a numeric param"},
        {"number for a list", "{ 'Module':'Group', 'Zones': [ 3 ] }", "not a numeric param"},
        {"object for a number", "{ 'Module':'Group', 'Volume': {'Module':'Zone'} }", "not a module param"},
        {"null for a number", "{ 'Module':'Group', 'Volume': null }", "not a nullable param"},
        {"unknown type", "{ 'Module':'Gruop' }", "could not create module"},
        {"first key not Module", "{ 'Name':'x', 'Module':'Group' }", "could not create module"},
        {"nested failure", "{ 'Module':'Group', 'Zones': [ { 'Module':'Zone', 'Root Key': false } ] }",
         "expected a parameter value"},
        {"wrong family in a list", "{ 'Module':'Group', 'Zones': [ { 'Module':'Group' } ] }", "not a module param"},
        {"unterminated object", "{ 'Module':'Group', 'Volume': 0.5", " missing }"},
        {"unterminated string", "{ 'Module':'Group', 'Name': 'abc", " missing }"},
    };
    for (const FailureCase& c : cases)
    {
        CapturedText out;
        EXPECT_EQ(read(c.text), nullptr) << c.what;
        EXPECT_TRUE(out.contains(std::string(c.message) + "\n")) << c.what << ": " << out.text();
        EXPECT_TRUE(out.contains(" deserialize failed at line 1: ")) << c.what;
    }
}

TEST(DescriptionReader, FailureReportsTheLineAndWhatCameBefore)
{
    CapturedText out;
    const char* text = "{ 'Module':'Group',\n  'Name':'A',\n  'Active': true\n}";
    EXPECT_EQ(read(text), nullptr);
    // The output is the cause, then one " missing }" for the single open object, then the line
    // number. After it comes the text read so far, which ends after the failing line and leaves
    // out the closing brace.
    EXPECT_EQ(out.text(), "expected a parameter value\n missing }\n"
                          " deserialize failed at line 3: { 'Module':'Group',\n  'Name':'A',\n  'Active': true\n");
}

TEST(DescriptionReader, NestedFailureUnwindsEveryLevel)
{
    CapturedText out;
    EXPECT_EQ(read("{ 'Module':'Instrument', 'Groups':[{ 'Module':'Group', 'Zones':[{'Module':'Zone','Loop':true}]}]}"),
              nullptr);
    // Zone, Group and Instrument are each left open, so " missing }" follows the cause three times
    // at the very start of the output.
    EXPECT_EQ(out.text().find("expected a parameter value\n missing }\n missing }\n missing }\n"), 0u) << out.text();
}

TEST(DescriptionReader, TextIsNotAnObject)
{
    CapturedText out;
    EXPECT_EQ(read("[ 1, 2 ]"), nullptr);
    EXPECT_EQ(read(""), nullptr);
    EXPECT_EQ(out.text(), "") << "nothing is printed when the text does not start with an object";
}

TEST(DescriptionReader, EnumerationsFromText)
{
    CapturedText out;
    auto group = read("{ 'Module':'Group', 'Quality':'Sinc 8' }");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getInt(Group::kQuality), 5);

    // An unmatched option name is reported, the module is still built, and Quality keeps its
    // default of 3.
    auto unmatched = read("{ 'Module':'Group', 'Quality':'Best' }");
    ASSERT_NE(unmatched, nullptr);
    EXPECT_EQ(unmatched->getInt(Group::kQuality), 3) << "an unmatched option keeps the default";
    EXPECT_TRUE(out.contains(" no value matches string: Best\n"));
}

TEST(DescriptionReader, UnknownKeysAreReportedAndSkipped)
{
    CapturedText out;
    // An unknown key's value is skipped whole, nested arrays and objects included, so later keys
    // still apply.
    auto group = read("{ 'Module':'Group', 'Colour': [1, [2, 3], 4], 'Shape': {'a': 1}, 'Volume': 0.75 }");
    ASSERT_NE(group, nullptr);
    EXPECT_DOUBLE_EQ(group->getReal(Group::kVolume), 0.75) << "reading goes on after an unknown key";
    EXPECT_TRUE(out.contains("Colour parameter not found in Group module!\n"));
    EXPECT_TRUE(out.contains("Shape parameter not found in Group module!\n"));
}

TEST(DescriptionReader, ListsAndSingleModules)
{
    auto single = read("{ 'Module':'Group', 'Zones': { 'Module':'Zone', 'Root Key': 40 } }");
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(single->getCount(Group::kZones), 1) << "a single object is written to index 0";
    EXPECT_EQ(single->getChild(Group::kZones, 0)->getInt(Zone::kRootKey), 40);

    auto removed = read("{ 'Module':'Group', 'Zones': [ {'Module':'Zone'}, null ] }");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->getCount(Group::kZones), 1) << "null at an index removes nothing that is not there";

    // A repeated key writes into the same list again. Here null at index 0 removes the first of
    // the two zones, leaving 1.
    auto replaced = read("{ 'Module':'Group', 'Zones': [ {'Module':'Zone'}, {'Module':'Zone'} ], 'Zones': [ null ] }");
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->getCount(Group::kZones), 1) << "null removes the element at that index";
}

TEST(DescriptionReader, ArraysAndReadOnlyRows)
{
    CapturedText out;
    // Status and Length are read-only, so their values in the text are dropped. The slice list
    // takes the six values at indices 0 to 5 and holds zeros after them.
    auto zone = read("{ 'Module':'Zone', 'Status': 2, 'Length': 99, 'Slices': [3, 0, 10, 20, 30, -1] }");
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->getInt(Zone::kStatus), 0) << "read-only rows are never read from text";
    EXPECT_EQ(zone->getInt(Zone::kLength), 0);
    ASSERT_EQ(zone->getCount(Zone::kSlices), 32) << "a slice list grows to 32 elements on its first write";
    EXPECT_EQ(zone->getInt(Zone::kSlices, 4), 30);
    EXPECT_EQ(zone->getInt(Zone::kSlices, 5), -1);
    EXPECT_EQ(zone->getInt(Zone::kSlices, 6), 0);
}

TEST(DescriptionReader, NumbersAndStrings)
{
    auto zone = read("{ 'Module':'Zone', 'Tune': -1.5e1, 'Root Key': 61.9, 'Start': -3.7, 'Sample': 'a\\\\b\\\"c\\n\\t\\u00e9' }");
    ASSERT_NE(zone, nullptr);
    EXPECT_DOUBLE_EQ(zone->getReal(Zone::kTune), -15.0);
    EXPECT_EQ(zone->getInt(Zone::kRootKey), 61) << "integers truncate toward zero";
    EXPECT_EQ(zone->getInt(Zone::kStart), -3);
    EXPECT_STREQ(zone->getString(Zone::kSample), "a\\b\"c\n\t\xC3\xA9");
}

// Escapes anywhere in a text, next to each other and at its ends; ones that are not escapes stay as
// they stand.
TEST(DescriptionReader, EscapesInTexts)
{
    const struct
    {
        const char* written;
        const char* read;
    } cases[] = {
        {"plain text of some length", "plain text of some length"},
        {"\\nstart", "\nstart"},
        {"end\\t", "end\t"},
        {"\\\"\\\\\\/", "\"\\/"},
        {"two\\u00e9\\u00e9", "two\xC3\xA9\xC3\xA9"},
        {"pair \\ud83e\\udd41 drum", "pair \xF0\x9F\xA5\x81 drum"},
        {"not an escape \\q", "not an escape \\q"},
        {"short \\u12", "short \\u12"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        auto zone = read(("{ 'Module':'Zone', 'Sample': '" + std::string(c.written) + "' }").c_str());
        ASSERT_NE(zone, nullptr) << c.written;
        EXPECT_STREQ(zone->getString(Zone::kSample), c.read) << c.written;
    }
}

TEST(DescriptionReader, HugeNumbersSaturate)
{
    // 1e999 is beyond double range, yet Tune must stay finite. 99999999999 is beyond int32, so
    // Start clamps to 2147483647.
    auto zone = read("{ 'Module':'Zone', 'Tune': 1e999, 'Start': 99999999999 }");
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->getInt(Zone::kStart), 2147483647);
    EXPECT_TRUE(std::isfinite(zone->getReal(Zone::kTune)));
}

TEST(DescriptionReader, DeepNestingIsRefused)
{
    // This builds 200 nested Group and Zones levels, none of them closed. The reader must refuse
    // them with nullptr.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "{ 'Module':'Group', 'Zones': [";
    CapturedText out;
    EXPECT_EQ(read(text.c_str()), nullptr);
}

TEST(DescriptionReader, TypeOnly)
{
    // The Module value is read only when it is the first key, after an optional byte order mark;
    // anything else gives an empty string. The buffer form keeps size - 1 characters and a
    // terminator, so 8 bytes hold "Instrum".
    EXPECT_EQ(deserializeTypeOnly("\xEF\xBB\xBF{ 'Module' : \"EffectReverb\", 'Time': 1 }"), "EffectReverb");
    EXPECT_EQ(deserializeTypeOnly("{ 'Name':'x' }"), "");
    EXPECT_EQ(deserializeTypeOnly("nothing"), "");
    char out[8];
    deserializeTypeOnly(out, sizeof(out), "{ 'Module':'Instrument' }");
    EXPECT_STREQ(out, "Instrum") << "the copy is cut to the buffer";
}

TEST(DescriptionWriter, LayoutOfModulesListsAndZones)
{
    auto group = read("{ 'Module':'Mapping', 'Name':'M', 'Zones':[ { 'Module':'Zone', 'Sample':'kick.wav' } ] }");
    ASSERT_NE(group, nullptr);
    // The full form ends lines with CR LF and indents two spaces per level. Each top-level
    // parameter gets its own line, while each list element goes on one line. Switches and fades
    // are written by option name, reals always with a decimal point, and an empty array as "[  ]".
    const std::string expected =
        "{\r\n"
        "  \"Module\": \"Mapping\",\r\n"
        "  \"Name\": \"M\",\r\n"
        "  \"Active\": \"On\",\r\n"
        "  \"Zones\": [\r\n"
        "    { \"Module\": \"Zone\", \"Sample\": \"kick.wav\", \"Status\": \"Not Found\", \"Volume\": 0.0, "
        "\"Pan\": 0.5, \"Tune\": 0.0, \"Root Key\": 60, \"Low Key\": 0, \"High Key\": 127, \"Low Vel\": 1, "
        "\"High Vel\": 127, \"Low Key Fade\": \"-\", \"High Key Fade\": \"-\", \"Low Vel Fade\": \"-\", "
        "\"High Vel Fade\": \"-\", \"Fade Curve\": 0.0, \"Start\": 0, \"Start Mod Range\": 0, \"End\": 0, "
        "\"Length\": 0, \"Reverse\": \"Off\", \"Loop\": \"Off\", \"Loop Start\": 0, \"Loop End\": 0, "
        "\"Slice Length\": 0.0, \"Zone Param 1\": 0.5, \"Zone Param 2\": 0.5, \"Orig Tempo\": 0.0, "
        "\"Slices\": [  ], \"Set From Sample\": 0 }\r\n"
        "  ]\r\n"
        "}\r\n";
    EXPECT_EQ(fullText(group.get()), expected);
}

TEST(DescriptionWriter, ShortFormLeavesDefaultsOut)
{
    auto group = read("{ 'Module':'Mapping', 'Active':'Off', 'Zones':[] }");
    ASSERT_NE(group, nullptr);
    // The short form keeps Module, Name (as null) and the non-default Active, and leaves out the
    // empty Zones list. The full form writes an empty list over two lines.
    EXPECT_EQ(shortText(group.get()), "{\r\n  \"Module\": \"Mapping\",\r\n  \"Name\": null,\r\n  \"Active\": \"Off\"\r\n}\r\n");
    auto emptyList = read("{ 'Module':'Mapping' }");
    std::string full = fullText(emptyList.get());
    const std::string tail = "  \"Zones\": [\r\n  ]\r\n}\r\n";
    ASSERT_GE(full.size(), tail.size());
    EXPECT_EQ(full.substr(full.size() - tail.size()), tail) << "an empty module list is written on two lines";
}

TEST(DescriptionWriter, NumberForm)
{
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"}, {1.0, "1.0"}, {-20.0, "-20.0"}, {0.629960525, "0.629960525"}, {1e-11, "0.0"},
        {0.00000000005, "0.0000000001"}, {-0.25, "-0.25"}, {123456.0000000001, "123456.0000000001"},
        {3.0e12, "3000000000000.0"},
    };
    for (const Case& c : cases)
    {
        // Each value is set on a fresh zone, found in the text and read back. The cases fit
        // rounding to ten decimals with no exponent and trailing zeros dropped down to one: 5e-11
        // becomes 0.0000000001 and 1e-11 becomes 0.0. The 1e-10 tolerance covers that rounding.
        auto zone = read("{ 'Module':'Zone' }");
        zone->setReal(Zone::kTune, c.value);
        std::string text = fullText(zone.get());
        std::string expected = std::string("\"Tune\": ") + c.text + ",";
        EXPECT_NE(text.find(expected), std::string::npos) << c.value << " in " << text;
        auto back = read(text.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_NEAR(back->getReal(Zone::kTune), c.value, std::fabs(c.value) * 1e-15 + 1e-10);
    }
}

TEST(DescriptionWriter, StringEscapes)
{
    auto group = read("{ 'Module':'Group' }");
    // Tab, quote and backslash are escaped. The CR CR LF becomes a single \n and the bell is
    // dropped, so reading the text back yields that cleaned string, not the one set.
    group->setString(Group::kName, "tab\there \"q\" back\\slash cr\r\r\nlf\nbell\x07 end");
    std::string text = fullText(group.get());
    EXPECT_NE(text.find("\"Name\": \"tab\\there \\\"q\\\" back\\\\slash cr\\nlf\\nbell end\""), std::string::npos)
        << text;
    auto back = read(text.c_str());
    EXPECT_STREQ(back->getString(Group::kName), "tab\there \"q\" back\\slash cr\nlf\nbell end");
}

TEST(DescriptionWriter, RoundTripIsStable)
{
    // The description touches every list of the instrument: groups with conditions and zones,
    // voice groups, effect busses, data files and scripts.
    const char* text = "{ 'Module':'Instrument', 'Name':'Kit', 'Volume':0.7, 'Tune':-0.3333333333,"
                       " 'Groups':[ { 'Module':'Group', 'Name':'Kick', 'Output':-1, 'Quality':'Hermite',"
                       "   'Conditions':[ {'Module':'ConditionAlternate', 'Position':2} ],"
                       "   'Zones':[ {'Module':'Zone', 'Sample':'k1.wav', 'Low Key':36, 'High Key':36},"
                       "             {'Module':'Zone', 'Sample':'k2.wav', 'Low Key':36, 'High Key':36, 'Slices':[1,0,-1]} ] } ],"
                       " 'Voice Groups':[ {'Module':'VoiceGroup', 'Max Voices':64} ],"
                       " 'FX Busses':[ {'Module':'EffectBus', 'Name':'Room'} ],"
                       " 'Data Files':[ {'Module':'DataFile', 'Name':'d', 'Data':[1,2,3]} ],"
                       " 'Scripts':[ {'Module':'Script', 'Script':'on init\\nend on'} ] }";
    auto first = read(text);
    ASSERT_NE(first, nullptr);
    std::string once = fullText(first.get());
    auto second = read(once.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(fullText(second.get()), once);
    std::string brief = shortText(first.get());
    auto third = read(brief.c_str());
    ASSERT_NE(third, nullptr);
    // Writing, reading and writing again gives the same full text. The short form read back also
    // yields that full text, so leaving defaults out loses no value.
    EXPECT_EQ(fullText(third.get()), once) << "the short form keeps every value";
}

TEST(DescriptionReader, SliceListsKeepTheirLengthThroughTheText)
{
    auto zone = read("{ 'Module':'Zone' }");
    // Writing index 33 grows the list from 32 to 48 elements. The text must carry all 48, so that
    // reading it back restores the length and writes the same text.
    zone->setInt(Zone::kSlices, 7, 33);
    ASSERT_EQ(zone->getCount(Zone::kSlices), 48) << "grown in steps of one and a half from 32";
    std::string text = fullText(zone.get());
    auto back = read(text.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getCount(Zone::kSlices), 48);
    EXPECT_EQ(fullText(back.get()), text);
}
