// qe pack --kit: the kit readers' shared steps and the choice of reader by the file's kind (SFZ in
// QeKitSfz.cpp, Hydrogen's drumkit.xml in QeKitHydrogen.cpp).

#include "QeKitRead.h"
#include "QeKitText.h"

#include "public/os/File.h"
#include "user-samples/SampleInfo.h"

#include <sndfile.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace qe
{
using namespace kittext;

void noteIgnored(Kit& kit, const std::string& what)
{
    if (std::find(kit.ignored.begin(), kit.ignored.end(), what) == kit.ignored.end())
        kit.ignored.push_back(what);
}

// A sample file the content can hold: WAV, AIFF or CAF (the engine's reader) or FLAC (libsndfile).
bool sampleReadable(const fs::path& path, std::string& why)
{
    std::error_code code;
    if (!fs::is_regular_file(path, code))
    {
        why = "sample not found";
        return false;
    }
    File file;
    SampleFileInfo info;
    if (lower(path.extension().string()) == ".flac" || !file.open(path.string()) || !SampleInfo::readFile(file, info, why))
    {
        // FLAC, and what the engine's reader refuses (8-bit WAV, for one), through libsndfile.
        SF_INFO other{};
        SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &other);
        if (f == nullptr)
        {
            why = why.empty() ? std::string(sf_strerror(nullptr)) : why;
            return false;
        }
        sf_close(f);
    }
    return true;
}

bool takeSample(Kit& kit, const KitLayer& layer, bool strict, std::string& error)
{
    std::string why;
    if (sampleReadable(layer.file, why))
        return true;
    if (strict)
        error = layer.where + ": " + why + ": " + layer.file.string();
    else
        kit.leftOutSamples.push_back({layer.file, layer.where, why});
    return false;
}

bool readKit(const fs::path& file, Kit& kit, std::string& error, bool strict)
{
    kit = Kit();
    kit.file = file;
    std::error_code code;
    if (!fs::is_regular_file(file, code))
    {
        error = file.string() + ": no such file";
        return false;
    }
    return lower(file.extension().string()) == ".sfz" ? readSfz(file, kit, error, strict) : readHydrogen(file, kit, error, strict);
}

bool kitKey(const std::string& text, int& key) { return sfzKey(text, key); }
} // namespace qe
