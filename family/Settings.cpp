#include "Settings.h"

#include "ThemeState.h"
#include "XmlText.h"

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

namespace
{
bool settingsFileSafeToRead (const juce::PropertiesFile::Options& options)
{
    // The framework's XML reader hangs or reads past the end on some damaged
    // text; such a file is treated as absent.
    const auto file = options.getDefaultFile();
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        return true;
    return safeToParseAsXml (data.getData(), data.getSize());
}
} // namespace

bool readBoolSetting (const juce::PropertiesFile::Options& options, const juce::String& key, bool defaultValue)
{
    if (! settingsFileSafeToRead (options))
        return defaultValue;
    const juce::PropertiesFile file (options);
    return file.getBoolValue (key, defaultValue);
}

double readDoubleSetting (const juce::PropertiesFile::Options& options, const juce::String& key, double defaultValue)
{
    if (! settingsFileSafeToRead (options))
        return defaultValue;
    const juce::PropertiesFile file (options);
    return file.getDoubleValue (key, defaultValue);
}

void writeSetting (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
{
    // A damaged file is replaced by a fresh one holding this setting.
    if (! settingsFileSafeToRead (options))
        options.getDefaultFile().deleteFile();
    juce::PropertiesFile file (options);
    file.setValue (key, value);
    file.saveIfNeeded();
}
} // namespace family
