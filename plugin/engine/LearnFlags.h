#pragma once

#include <atomic>

// The learning status the editor reads and (for `learning`) writes. The processor
// owns one of these; the learner updates it from the audio thread.
struct LearnFlags
{
    std::atomic<bool> learning { false };
    std::atomic<bool> learnTooShort { false };
    std::atomic<bool> learnedAvailable { false };
    std::atomic<float> learnSeconds { 0.0f };
    std::atomic<int> profileGeneration { 0 };
};
