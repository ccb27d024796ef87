#include "Settings.h"

#include "ThemeState.h"

namespace family
{
juce::PropertiesFile::Options sharedSettingsOptions()
{
    return ThemeState::options ("Drevik", "Plugins");
}

juce::PropertiesFile::Options helpSettingsOptions()
{
    return sharedSettingsOptions();
}

bool readBoolSetting (const juce::PropertiesFile::Options& options, const juce::String& key, bool defaultValue)
{
    const juce::PropertiesFile file (options);
    return file.getBoolValue (key, defaultValue);
}

double readDoubleSetting (const juce::PropertiesFile::Options& options, const juce::String& key, double defaultValue)
{
    const juce::PropertiesFile file (options);
    return file.getDoubleValue (key, defaultValue);
}

void writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
{
    juce::PropertiesFile file (options);
    file.setValue (key, value);
    file.saveIfNeeded();
}
} // namespace family
