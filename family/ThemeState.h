#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The light/dark choice of one plug-in instance. The "darkMode" property of the
// parameter-state tree (saved with the project) wins; without it the instance
// uses fallbackDark, which the processor reads from the shared settings file.
class ThemeState
{
public:
    explicit ThemeState (juce::ValueTree& stateTree) noexcept : tree (&stateTree) {}

    bool isDark() const;

    // The theme switch: inverts the theme, stores it in the tree and in the
    // shared settings file (saved at once) and makes it the fallback.
    void switchTheme();

    // Options of a kit settings file; the shared file is ("Drevik", "Plugins"),
    // the legacy theme file ("Brisel", "Brisel").
    static juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName);

    // "darkMode" of the shared file; when absent, "darkMode" of the legacy file; else false.
    static bool storedDark();

    juce::ValueTree* tree = nullptr;
    bool fallbackDark = false;
};
