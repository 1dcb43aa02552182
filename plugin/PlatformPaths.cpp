/*
 * Works out where the plug-in's files live from the environment. When the home variable names an
 * absolute folder, each location is built below one of its subfolders (config, data, cache,
 * etc/xdg, share); otherwise the XDG variables decide, with folders below the user's home when
 * those are unset. Each public function joins such a base with the company and product folders and
 * a fixed child name. None of them creates or checks a folder, except installedShareFolder, which
 * picks the first existing one.
 */
#include "PlatformPaths.h"

#include <cstdlib>

#ifndef RHFUNX_INSTALL_PREFIX
// The build may define its own prefix; it becomes the last of the installed share folders tried.
#define RHFUNX_INSTALL_PREFIX "/usr/local"
#endif

namespace PlatformPaths
{
namespace
{
juce::String environment(const char* name)
{
    // getenv gives null for an unset variable; that becomes an empty string, which isAbsolutePath
    // rejects, so unset and empty are treated alike.
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

// The RHFUNX_HOME folder, or an invalid file when it is not set.
juce::File redirectedHome()
{
    // A relative or empty value counts as unset: callers compare the result with a default
    // juce::File to choose between the redirect and the usual folders.
    const juce::String home = environment(kHomeVariable);
    return juce::File::isAbsolutePath(home) ? juce::File(home) : juce::File();
}

// Any value that is not an absolute path (unset, empty or relative) falls back below home, e.g.
// XDG_CONFIG_HOME unset gives ~/.config.
juce::File xdgFolder(const char* variable, const char* fallbackBelowHome)
{
    const juce::String value = environment(variable);
    if (juce::File::isAbsolutePath(value))
        return juce::File(value);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(fallbackBelowHome);
}

juce::File productFolder(const juce::File& base)
{
    return base.getChildFile(kCompany).getChildFile(kProduct);
}

juce::File configHome()
{
    const juce::File home = redirectedHome();
    return home != juce::File() ? home.getChildFile("config") : xdgFolder("XDG_CONFIG_HOME", ".config");
}

juce::File dataHome()
{
    const juce::File home = redirectedHome();
    return home != juce::File() ? home.getChildFile("data") : xdgFolder("XDG_DATA_HOME", ".local/share");
}

juce::File cacheHome()
{
    const juce::File home = redirectedHome();
    return home != juce::File() ? home.getChildFile("cache") : xdgFolder("XDG_CACHE_HOME", ".cache");
}

juce::String settingsFileName()
{
    return juce::String(kProduct) + ".settings";
}
} // namespace

juce::File userSettingsFile()
{
    return productFolder(configHome()).getChildFile(settingsFileName());
}

juce::File updateChoiceFile()
{
    // The update choice sits one level above the product folder but shares the settings file name,
    // so it lies beside that folder rather than inside it.
    return configHome().getChildFile(kCompany).getChildFile(settingsFileName());
}

juce::File allUsersSettingsFile()
{
    const juce::File home = redirectedHome();
    // XDG_CONFIG_DIRS is not read: the all-users file is always under /etc/xdg, or under etc/xdg
    // of the redirected home.
    const juce::File base = home != juce::File() ? home.getChildFile("etc/xdg") : juce::File("/etc/xdg");
    return productFolder(base).getChildFile(settingsFileName());
}

juce::File userPresetFolder()
{
    return productFolder(dataHome()).getChildFile("Presets");
}

juce::File userSettingsFolder()
{
    return productFolder(dataHome()).getChildFile("Settings");
}

juce::File userContentFolder()
{
    return productFolder(dataHome()).getChildFile("Content");
}

juce::Array<juce::File> installedShareFolders()
{
    const juce::File home = redirectedHome();
    if (home != juce::File())
        return {productFolder(home.getChildFile("share"))};
    // The system's data folders (XDG_DATA_DIRS, where a package installs), then the share folder of the
    // prefix this build installs into.
    juce::StringArray dataDirs;
    // Splitting "/opt/share::/usr/share" on colons yields an empty token, which the next line
    // removes; relative entries are skipped in the loop below.
    dataDirs.addTokens(environment("XDG_DATA_DIRS"), ":", "");
    dataDirs.removeEmptyStrings();
    if (dataDirs.isEmpty())
        dataDirs = {"/usr/local/share", "/usr/share"};
    juce::Array<juce::File> folders;
    for (const juce::String& dir : dataDirs)
        if (juce::File::isAbsolutePath(dir))
            folders.addIfNotAlreadyThere(productFolder(juce::File(dir)));
    // addIfNotAlreadyThere keeps one entry when the prefix's share folder is also in
    // XDG_DATA_DIRS, e.g. prefix /usr/local with the default list.
    folders.addIfNotAlreadyThere(productFolder(juce::File(RHFUNX_INSTALL_PREFIX).getChildFile("share")));
    return folders;
}

juce::File installedShareFolder()
{
    const juce::Array<juce::File> folders = installedShareFolders();
    for (const juce::File& folder : folders)
        if (folder.isDirectory())
            return folder;
    // The list always holds at least one folder, so getLast is the install prefix's folder (or the
    // redirected one) when none exists yet.
    return folders.getLast();
}

juce::File factoryPresetFolder()
{
    return installedShareFolder().getChildFile("Presets");
}

juce::File cacheFolder()
{
    return productFolder(cacheHome());
}

juce::File pluginBinary()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}

juce::Array<juce::File> contentCandidates(const juce::String& contentFileName)
{
    juce::Array<juce::File> candidates;
    const juce::File binary = pluginBinary();
    // Beside the binary, then beside the bundle that holds it (RH-FUNX.vst3/Contents/x86_64-linux/,
    // RH-FUNX.lv2/).
    candidates.add(binary.getParentDirectory().getChildFile(contentFileName));
    // Climbs from the binary's folder until the root; the first ancestor with a .vst3 or .lv2
    // extension is the bundle, and its parent is tried. For Plug.vst3/Contents/x86_64-linux/lib.so
    // the candidate lies beside Plug.vst3.
    for (juce::File folder = binary.getParentDirectory(); !folder.isRoot() && folder != juce::File(); folder = folder.getParentDirectory())
    {
        if (folder.hasFileExtension(".vst3") || folder.hasFileExtension(".lv2"))
        {
            candidates.addIfNotAlreadyThere(folder.getParentDirectory().getChildFile(contentFileName));
            break;
        }
    }
    for (const juce::File& folder : installedShareFolders())
        candidates.addIfNotAlreadyThere(folder.getChildFile(contentFileName));
    return candidates;
}

bool hasDisplay()
{
    // Only the environment is checked; no connection to a display is attempted.
    return environment("DISPLAY").isNotEmpty() || environment("WAYLAND_DISPLAY").isNotEmpty();
}
} // namespace PlatformPaths
