// groove2mid: turns groove files (drum phrases in the step format of GrooveFile.h) into one Standard
// MIDI File per phrase.
//
//   groove2mid FILE.groove... -o FOLDER [--allow-partial]
//
// Writes FOLDER/<id>-<NN>.mid for every phrase (NN = key - 60) and prints one line per file. Exit 0 on
// success, 1 when a file cannot be read or written (with FILE:LINE: message on standard error), 2 for
// a wrong command line.

#include "GrooveFile.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    std::string folder;
    bool allowPartial = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-o" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--allow-partial")
            allowPartial = true;
        else if (!a.empty() && a[0] == '-')
        {
            std::cerr << "groove2mid: unknown option " << a << "\n";
            return 2;
        }
        else
            inputs.push_back(a);
    }
    if (inputs.empty() || folder.empty())
    {
        std::cerr << "usage: groove2mid FILE.groove... -o FOLDER [--allow-partial]\n";
        return 2;
    }

    std::vector<groove::Style> styles;
    std::set<std::string> ids;
    for (const std::string& input : inputs)
    {
        std::ifstream in(input, std::ios::binary);
        if (!in)
        {
            std::cerr << "groove2mid: cannot open " << input << "\n";
            return 1;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        groove::Style style;
        std::string error;
        if (!groove::parse(text, input, allowPartial, style, error))
        {
            std::cerr << error << "\n";
            return 1;
        }
        if (!ids.insert(style.id).second)
        {
            std::cerr << input << ": the id '" << style.id << "' is used by another style\n";
            return 1;
        }
        styles.push_back(std::move(style));
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const groove::Style& style : styles)
    {
        for (const groove::Phrase& phrase : style.phrases)
        {
            const fs::path path = fs::path(folder) / groove::midiFileName(style, phrase);
            const std::vector<uint8_t> bytes = groove::toMidi(style, phrase);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out)
            {
                std::cerr << "groove2mid: cannot write " << path.string() << "\n";
                return 1;
            }
            std::cout << path.string() << "  " << style.name << " " << phrase.key << " \"" << phrase.name << "\" "
                      << phrase.numerator << "/" << phrase.denominator << " x" << phrase.bars << "\n";
        }
    }
    return 0;
}
