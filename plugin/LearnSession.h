#pragma once

#include "engine/NoiseLearner.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The message thread's side of Learn, used by the editor and by tq-denoise:
// starts and stops a run, ends it when the playback stops, and switches the
// noise source to Learned when a run has produced a picture. Only a finished
// run switches the source: a picture loaded with a saved state leaves the
// saved mode alone.
class LearnSession
{
public:
    LearnSession (juce::SpinLock& profileLock, tq::NoiseLearner& learner, tq::LearnFlags& flags,
                  juce::RangedAudioParameter& mode);

    // A new run, always; whatever the previous one did, it starts from nothing.
    void start();

    // Ends the run now, whether or not audio is arriving. A picture switches
    // the source to Learned; a run that gathered too little leaves the
    // previous picture and sets the too-short flag.
    tq::NoiseLearner::Outcome stop();

    // Once per editor tick. Ends a run that has gathered some noise when the
    // audio stops (the host stopped calling, or it calls with digital silence),
    // and switches to Learned after a run the engine ended at its 20 s cap.
    void tick (bool audioRunning, bool inputSilent);

    static const char* const tooShortMessage;

private:
    void switchToLearned();

    juce::SpinLock& lock;
    tq::NoiseLearner& learner;
    tq::LearnFlags& flags;
    juce::RangedAudioParameter& modeParameter;
    int runsSeen = 0;
    bool heard = false;
};
