/*
 * An instance's theme comes from its tree property first and its member fallback second, and a
 * switch is written to both and to the settings file. The shared options in the settings code are
 * built by options() here, so both sides must keep naming the same file.
 */
#include "ThemeState.h"

#include "Settings.h"

namespace
{
const juce::Identifier darkKey ("darkMode");
}

bool ThemeState::isDark() const
{
    if (tree == nullptr || ! tree->hasProperty (darkKey))
        return fallbackDark;
    return (bool) tree->getProperty (darkKey);
}

void ThemeState::switchTheme()
{
    const bool dark = ! isDark();
    // The null undo manager keeps a theme switch out of the undo history.
    if (tree != nullptr)
        tree->setProperty (darkKey, dark, nullptr);
    fallbackDark = dark;
    family::writeSetting (options ("Drevik", "Plugins"), darkKey.toString(), dark);
}

juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = ".settings";
    o.folderName = folderName;
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

bool ThemeState::storedDark()
{
    // The legacy answer becomes the default of the second read, so it also applies when the shared
    // file is too damaged to read.
    const bool legacy = family::readBoolSetting (options ("Brisel", "Brisel"), darkKey.toString(), false);
    return family::readBoolSetting (options ("Drevik", "Plugins"), darkKey.toString(), legacy);
}
