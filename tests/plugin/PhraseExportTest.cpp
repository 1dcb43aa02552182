// The names the editor gives dragged phrases: style, the phrase key's number from 01 (key 60) and the
// tempo, always a plain file name.

#include "PhraseExport.h"

#include <gtest/gtest.h>

// Keys count from 60 as 01 (62 gives 03, 83 gives 24). Tempo is rounded to two decimals with
// trailing zeros dropped (99.999 gives 100, 133.33333 gives 133.33). Slashes and reserved
// characters are dropped and leading dots stripped, so "../../etc" becomes "....etc" and then
// "etc". Newlines and tabs become spaces, and an empty result becomes "Phrase".
TEST(PhraseExport, ReadableNamesAreSafeFileNames)
{
    const struct Case
    {
        const char* style;
        int key;
        double bpm;
        const char* expected;
    } cases[] = {
        {"Funk", 62, 104.0, "Funk 03 - 104 bpm"},
        {"Hip-Hop", 83, 92.5, "Hip-Hop 24 - 92.5 bpm"},
        {"Funk", 60, 120.004, "Funk 01 - 120 bpm"},
        {"Funk", 71, 99.999, "Funk 12 - 100 bpm"},
        {"Funk", 72, 133.33333, "Funk 13 - 133.33 bpm"},
        {"R&B/Soul", 64, 90.0, "R&BSoul 05 - 90 bpm"},
        {"../../etc", 60, 90.0, "etc 01 - 90 bpm"},
        {"a\\b:c*d?e\"f<g>h|i", 60, 90.0, "abcdefghi 01 - 90 bpm"},
        {"Two\nLines\tTab", 60, 90.0, "Two Lines Tab 01 - 90 bpm"},
        {".hidden", 60, 90.0, "hidden 01 - 90 bpm"},
        {"", 60, 90.0, "Phrase 01 - 90 bpm"},
        {"///", 60, 90.0, "Phrase 01 - 90 bpm"},
    };
    for (const Case& c : cases)
    {
        PhraseExport::Phrase phrase;
        phrase.styleName = c.style;
        phrase.key = c.key;
        phrase.bpm = c.bpm;
        const juce::String name = PhraseExport::readableName(phrase);
        EXPECT_EQ(name, c.expected) << c.style;
        // createLegalFileName must leave the name unchanged, so no character it would replace may
        // remain.
        EXPECT_EQ(juce::File::createLegalFileName(name), name) << c.style;
    }
}
