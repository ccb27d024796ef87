/*
 * Puts settings files on disk in known states and checks what the theme, help and true-peak
 * readers return for them. The path in most cases is the same: the sandbox writes or removes
 * files, then the readers are called directly and through newly constructed processors, whose
 * values are compared with the expected ones. The order matters, because a processor takes its
 * fallback theme when it is constructed and a running one does not follow later writes. Two files
 * are in play, a shared one and a legacy one that the theme lookup consults when the shared one
 * has no answer. The later cases cover writing through one reader and reading through another, and
 * files that cannot be parsed or replaced.
 */
#include "family/KitSupport.h"

#include "PluginProcessor.h"
#include "ScalingEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tq::test;

namespace
{
class SettingsTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the sandbox is set up before a test body
    // runs and torn down after it, even when an ASSERT leaves the body early.
    SettingsSandbox sandbox;
};

// Compares field by field because the options type has no equality operator. The checks are
// EXPECTs, so one run reports all the fields that differ. A field added to the options type goes
// unchecked until it gets a line here.
void expectSameOptions (const juce::PropertiesFile::Options& a, const juce::PropertiesFile::Options& b)
{
    EXPECT_EQ (a.applicationName, b.applicationName);
    EXPECT_EQ (a.filenameSuffix, b.filenameSuffix);
    EXPECT_EQ (a.folderName, b.folderName);
    EXPECT_EQ (a.osxLibrarySubFolder, b.osxLibrarySubFolder);
    EXPECT_EQ (a.commonToAllUsers, b.commonToAllUsers);
    EXPECT_EQ (a.ignoreCaseOfKeyNames, b.ignoreCaseOfKeyNames);
    EXPECT_EQ (a.doNotSave, b.doNotSave);
    EXPECT_EQ (a.millisecondsBeforeSaving, b.millisecondsBeforeSaving);
    EXPECT_EQ (a.storageFormat, b.storageFormat);
    // Compares the pointers, so two different lock objects with the same name would count as a
    // mismatch.
    EXPECT_EQ (a.processLock, b.processLock);
    EXPECT_EQ (a.getDefaultFile(), b.getDefaultFile());
}
} // namespace

TEST_F (SettingsTest, EveryReaderOpensTheSameSharedFile)
{
    // This set is pinned to literal values first. Comparing the readers only with each other would
    // let them agree on a wrong file.
    const auto shared = ThemeState::options ("Drevik", "Plugins");
    EXPECT_EQ (shared.applicationName, "Plugins");
    EXPECT_EQ (shared.folderName, "Drevik");
    EXPECT_EQ (shared.filenameSuffix, ".settings");
    EXPECT_EQ (shared.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (shared.commonToAllUsers);
    EXPECT_FALSE (shared.ignoreCaseOfKeyNames);
    EXPECT_FALSE (shared.doNotSave);
    EXPECT_EQ (shared.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (shared.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (shared.processLock, nullptr);
    // Only the end of the path is compared, as the directories above it depend on the platform and
    // the user.
    EXPECT_TRUE (shared.getDefaultFile().getFullPathName().endsWith ("Drevik/Plugins.settings"));

    expectSameOptions (family::helpSettingsOptions(), shared);
    expectSameOptions (family::meterSettingsOptions(), shared);
    PlainProcessor plain;
    // Declared after the processor it refers to, so it is destroyed first.
    family::ScalingEditor editor (plain, family::ScalingEditor::placeholder (100, 80), "Plain");
    expectSameOptions (editor.sharedOptions(), shared);

    // The first argument becomes the folder and the second the file name: "Drevik" and "Plugins"
    // give Drevik/Plugins.settings, while the legacy file uses one name for both.
    const auto legacy = ThemeState::options ("Brisel", "Brisel");
    EXPECT_TRUE (legacy.getDefaultFile().getFullPathName().endsWith ("Brisel/Brisel.settings"));
}

TEST_F (SettingsTest, NoFilesGiveTheDefaults)
{
    EXPECT_FALSE (ThemeState::storedDark());
    EXPECT_TRUE (family::helpOn());
    EXPECT_FALSE (family::truePeakPreferred());

    WendleAudioProcessor processor;
    EXPECT_FALSE (processor.theme.isDark());
    EXPECT_FALSE (processor.ioDark());

    {
        // The inner scope closes the editor before the legacy check below, so that check also
        // covers whatever closing the window writes.
        PlainProcessor plain;
        family::ScalingEditor editor (plain, family::ScalingEditor::placeholder (200, 100), "Plain");
        EXPECT_EQ (editor.getWidth(), 200); // scale 1.0
    }
    // Reading never creates a file; only the closing window writes its scale.
    EXPECT_FALSE (SettingsSandbox::legacyFile().exists());
}

TEST_F (SettingsTest, ThemeFallsBackToTheLegacyFileOnlyWhileTheSharedFileLacksTheKey)
{
    struct Case
    {
        // An empty optional means the key is not stored at all, which must stay distinct from a
        // stored false.
        std::optional<bool> shared, legacy;
        bool dark;
    };
    // Six of the nine combinations. The fourth row is the telling one: a stored light theme must
    // beat a dark legacy value, so a reader that took false for "missing" would return true and
    // fail there.
    const Case cases[] = {
        { {}, {}, false },      { {}, true, true }, { {}, false, false },
        { false, true, false }, { true, {}, true }, { true, false, true },
    };

    for (const auto& c : cases)
    {
        // Without this, a key written for the previous row would still be present in rows that
        // expect it to be absent.
        SettingsSandbox::clear();
        // Tests whether a value is present, not what it is; a stored false is written too.
        if (c.shared)
            SettingsSandbox::writeShared ("darkMode", *c.shared);
        if (c.legacy)
            SettingsSandbox::writeLegacy ("darkMode", *c.legacy);

        SCOPED_TRACE (testing::Message() << "shared " << (c.shared ? (*c.shared ? "dark" : "light") : "absent")
                                         << ", legacy " << (c.legacy ? (*c.legacy ? "dark" : "light") : "absent"));
        EXPECT_EQ (ThemeState::storedDark(), c.dark);
        // Constructed after the files are written, so that its fallback comes from this row.
        WendleAudioProcessor processor;
        EXPECT_EQ (processor.theme.fallbackDark, c.dark);
        EXPECT_EQ (processor.ioDark(), c.dark);
    }
}

TEST_F (SettingsTest, SwitchingTheThemeWritesTheSharedFileAndTheLegacyFileStopsMattering)
{
    SettingsSandbox::writeLegacy ("darkMode", true);

    WendleAudioProcessor first;
    // An ASSERT, because the switch below only proves something when it starts from dark.
    ASSERT_TRUE (first.theme.isDark());
    first.theme.switchTheme();
    EXPECT_FALSE (first.theme.isDark());
    EXPECT_FALSE (first.theme.fallbackDark);
    // The default passed here is true, so a missing property fails the check as well as a wrong
    // one.
    EXPECT_FALSE ((bool) first.parameters.state.getProperty ("darkMode", true));
    EXPECT_EQ (SettingsSandbox::readShared ("darkMode"), "0");

    WendleAudioProcessor second; // legacy still says dark
    EXPECT_FALSE (second.theme.isDark());

    second.theme.switchTheme();
    EXPECT_TRUE (second.theme.isDark());
    EXPECT_FALSE (first.theme.isDark()); // a running instance keeps its own choice
    // A third instance is needed to see the second switch, since the first keeps the light theme
    // it chose.
    WendleAudioProcessor third;
    EXPECT_TRUE (third.theme.isDark());
}

TEST_F (SettingsTest, TheProjectsThemeWinsOverTheSharedFile)
{
    SettingsSandbox::writeShared ("darkMode", true);
    WendleAudioProcessor saved;
    // Sets the property directly instead of calling switchTheme, which would also write the shared
    // file. The file stays dark while the project says light, so the two sources can be told
    // apart.
    saved.parameters.state.setProperty ("darkMode", false, nullptr);
    juce::MemoryBlock state;
    saved.getStateInformation (state);

    WendleAudioProcessor restored;
    EXPECT_TRUE (restored.theme.isDark()); // fallback from the shared file
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (restored.theme.isDark());
    EXPECT_FALSE (restored.ioDark());
}

TEST_F (SettingsTest, AValueWrittenByOneInstanceIsTheNextReadOfAnother)
{
    // Each access is a fresh file object, so nothing is held back in memory.
    family::writeSetting (family::meterSettingsOptions(), "truePeak", true);
    EXPECT_TRUE (family::truePeakPreferred());

    WendleAudioProcessor other;
    // The preference is picked up while preparing, so this has to come before the load below.
    other.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (other.io.truePeakMode.load());

    family::setHelpOn (false);
    // Drops the remembered answer, so the next call has to take the value from the file.
    family::detail::clearHelpCache();
    EXPECT_FALSE (family::helpOn());

    // Written through one set of options and read through another, which works only while both
    // name the same file and key.
    family::writeSetting (family::sharedSettingsOptions(), "truePeak", false);
    EXPECT_FALSE (family::truePeakPreferred());
    EXPECT_EQ (SettingsSandbox::readShared ("help"), "0"); // other keys survive the rewrite

    // Without the file the preference is back at its default, sample peaks.
    family::writeSetting (family::meterSettingsOptions(), "truePeak", true);
    ASSERT_TRUE (family::truePeakPreferred());
    // The temporary file object is used for its path. It has no unsaved changes, so its
    // destructor, which runs after the deletion, does not write the file back.
    ASSERT_TRUE (juce::PropertiesFile (family::meterSettingsOptions()).getFile().deleteFile());
    EXPECT_FALSE (family::truePeakPreferred());
}

TEST_F (SettingsTest, DamagedOrInaccessibleFilesGiveTheDefaultsWithoutACrash)
{
    // Each case damages both the shared and the legacy file in its own way.
    struct Case
    {
        const char* name;
        // Receives the path to spoil. The folder above it may not exist yet, so the cases that
        // write content create it first.
        std::function<void (const juce::File&)> damage;
        // Whether a later write can put a good file in that place.
        bool writable;
    };
    const Case cases[] = {
        { "empty",
          [] (const juce::File& f) {
              f.getParentDirectory().createDirectory();
              f.replaceWithText ("");
          },
          true },
        { "malformed xml",
          [] (const juce::File& f) {
              f.getParentDirectory().createDirectory();
              f.replaceWithText ("<PROPERTIES><VALUE name=\"help\" val=");
          },
          true },
        { "binary garbage",
          [] (const juce::File& f) {
              f.getParentDirectory().createDirectory();
              const unsigned char junk[] = { 0, 255, 13, 10, 0x3c, 0, 7, 200 };
              f.replaceWithData (junk, sizeof (junk));
          },
          true },
        // The framework's XML reader loops for ever on this one (a processing instruction then text).
        { "instruction before text",
          [] (const juce::File& f) {
              f.getParentDirectory().createDirectory();
              f.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><?x?>text</PROPERTIES>");
          },
          true },
        // ... and reads past the end of lead bytes without their continuation bytes.
        { "broken utf-8",
          [] (const juce::File& f) {
              f.getParentDirectory().createDirectory();
              const unsigned char text[] = { '<', 'P', 'R', 'O', 'P', 'E', 'R',  'T',  'I',
                                             'E', 'S', ' ', 'a', '=', '"', 0xc7, 0xc7, 0xc7 };
              f.replaceWithData (text, sizeof (text));
          },
          true },
        // ... and past the end of a character reference cut off by the end of the file.
        { "cut-off character reference",
          [] (const juce::File& f) {
              f.getParentDirectory().createDirectory();
              f.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"help\">&#x4");
          },
          true },
        { "a folder in its place", [] (const juce::File& f) { f.createDirectory(); }, false },
        { "its folder is a file", [] (const juce::File& f) { f.getParentDirectory().replaceWithText ("not a folder"); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettingsSandbox::clear();
        c.damage (SettingsSandbox::sharedFile());
        // With only the shared file damaged, the theme lookup could still find an answer in the
        // legacy one.
        c.damage (SettingsSandbox::legacyFile());

        EXPECT_FALSE (ThemeState::storedDark());
        EXPECT_TRUE (family::helpOn());
        EXPECT_FALSE (family::truePeakPreferred());
        // The default is supplied by the caller here, so this checks that a failed read hands it
        // back unchanged.
        EXPECT_DOUBLE_EQ (family::readDoubleSetting (family::sharedSettingsOptions(), "scale", 1.0), 1.0);
        {
            WendleAudioProcessor processor;
            EXPECT_FALSE (processor.ioDark());
            processor.prepareToPlay (48000.0, 256); // reads the true-peak preference
            EXPECT_FALSE (processor.ioStage().truePeakMode.load());
        }

        // A damaged file is replaced by the next write; where no file can be
        // written, the write fails quietly and the default stays.
        family::writeSetting (family::sharedSettingsOptions(), "truePeak", true);
        EXPECT_EQ (family::truePeakPreferred(), c.writable);
    }
    SettingsSandbox::clear();
    // The last case leaves plain files where the two folders belong. Removing them lets a later
    // test create its folders; deleteFile also removes a folder, but only an empty one.
    juce::File (SettingsSandbox::sharedFile().getParentDirectory()).deleteFile();
    juce::File (SettingsSandbox::legacyFile().getParentDirectory()).deleteFile();
}
