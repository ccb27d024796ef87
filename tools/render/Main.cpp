/*
 * Passes the command line, decoded as UTF-8, to the renderer and returns its exit code.
 */
#include "Renderer.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return tq::render::run (args);
}
