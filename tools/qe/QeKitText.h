/*
 * Small text helpers: ASCII lower-casing, trimming of spaces, tabs and line ends, whole-file
 * reads, and file:line labels for messages.
 */
#pragma once

// Text helpers shared by qe pack --kit's readers and its layout.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qe::kittext
{
inline std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

inline std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    // Cuts from the first to the last character that is not blank, so "  a b \n" gives "a b"; an
    // all-blank text gives "".
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

inline bool readText(const std::filesystem::path& file, std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // Read in binary, so line ends stay as they are in the file; false only when the file does not
    // open or a hard read error occurs.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

inline std::string at(const std::filesystem::path& file, int line)
{
    // For example, kit.txt and 12 give "kit.txt:12", while a line of 0 or less gives the path
    // alone.
    return file.string() + (line > 0 ? ":" + std::to_string(line) : std::string());
}
} // namespace qe::kittext
