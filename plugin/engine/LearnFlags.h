#pragma once

#include <atomic>

namespace tq
{
// The learning status the editor reads. The learner writes it; the processor
// owns one of these.
struct LearnFlags
{
    std::atomic<bool> learning { false };      // a run is going
    std::atomic<bool> learnTooShort { false }; // the last run gathered too little
    std::atomic<bool> learnedAvailable { false };
    std::atomic<float> learnSeconds { 0.0f }; // signal gathered by the current (or last) run
    std::atomic<int> profileGeneration { 0 }; // a new picture: learned or loaded
    std::atomic<int> runsLearned { 0 };       // runs that ended in a new picture
};
} // namespace tq
