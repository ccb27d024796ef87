#include "LearnSession.h"

const char* const LearnSession::tooShortMessage =
    "that was too short to learn from: play at least a second of only noise while Learn is on";

LearnSession::LearnSession (juce::SpinLock& profileLock, tq::NoiseLearner& learnerToUse, tq::LearnFlags& flagsToUse,
                            juce::RangedAudioParameter& mode)
    : lock (profileLock), learner (learnerToUse), flags (flagsToUse), modeParameter (mode),
      runsSeen (flagsToUse.runsLearned.load())
{}

void LearnSession::start()
{
    const juce::SpinLock::ScopedLockType hold (lock);
    learner.beginRun();
    heard = false;
}

tq::NoiseLearner::Outcome LearnSession::stop()
{
    tq::NoiseLearner::Outcome outcome;
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        outcome = learner.finishRun();
    }
    heard = false;

    // The engine ends a run itself at its 20 s cap; that run counts as this one.
    const int runs = flags.runsLearned.load();
    if (outcome == tq::NoiseLearner::Outcome::none && runs != runsSeen)
        outcome = tq::NoiseLearner::Outcome::learned;

    if (outcome == tq::NoiseLearner::Outcome::learned)
    {
        runsSeen = runs;
        switchToLearned();
    }
    return outcome;
}

void LearnSession::tick (bool audioRunning, bool inputSilent)
{
    const int runs = flags.runsLearned.load();
    if (runs != runsSeen)
    {
        runsSeen = runs;
        switchToLearned();
    }

    if (! flags.learning.load())
    {
        heard = false;
        return;
    }

    heard = heard || flags.learnSeconds.load() > 0.1f;
    if (heard && (! audioRunning || inputSilent))
        stop();
}

void LearnSession::switchToLearned()
{
    // The host hears of the change; no gesture is opened for a one-off switch,
    // as for the Noise switch in the window.
    modeParameter.setValueNotifyingHost (modeParameter.convertTo0to1 (1.0f));
}
