#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The settings file shared by every plug-in of the kit (Drevik/Plugins.settings)
// holds "darkMode", "help", "truePeak" and "scale". Every access opens a
// short-lived juce::PropertiesFile, reads or writes one value, saves at once and
// closes it, so another instance's next read sees the new value.
namespace family
{
juce::PropertiesFile::Options sharedSettingsOptions();
juce::PropertiesFile::Options helpSettingsOptions();

bool readBoolSetting (const juce::PropertiesFile::Options& options, const juce::String& key, bool defaultValue);
double readDoubleSetting (const juce::PropertiesFile::Options& options, const juce::String& key, double defaultValue);
void writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value);
} // namespace family
