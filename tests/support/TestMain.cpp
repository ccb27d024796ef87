#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// Every test runs with HOME in a fresh temporary folder, so no test ever reads
// or writes the real user's settings files; the message manager exists for the
// framework's timers and value trees.
int main (int argc, char** argv)
{
    char pattern[] = "/tmp/tq-tests-home-XXXXXX";
    if (const char* home = ::mkdtemp (pattern))
        ::setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
