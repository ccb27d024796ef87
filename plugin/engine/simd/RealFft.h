#pragma once

#include "RealFftLayout.h"

#include <complex>
#include <cstddef>
#include <new>
#include <vector>

namespace tq
{
// Single-precision FFT of a real signal of N = 2^order samples.
//
// forward: X[k] = sum_n x[n] e^{-2 pi i k n / N}, k = 0..N/2, unscaled.
// inverse: x[n] = (1/N) sum_{k=0}^{N-1} X[k] e^{+2 pi i k n / N}, where the bins
//          above N/2 are the conjugates of the lower half; the imaginary parts
//          of bins 0 and N/2 are ignored. inverse (forward (x)) == x.
//
// Both run an N/2-point complex FFT on the even/odd samples packed as one
// complex signal (radix-4 Stockham passes on split real/imaginary arrays) and a
// pass that separates or merges the two halves. The passes run four floats
// wide, or eight wide with FMA (order 6 and up) on processors with AVX2 and FMA
// while tq::simd::kernels() is the AVX2 set; that choice is read on every call,
// so tq::simd::forceBaseline switches existing instances too. The two agree
// within float rounding, not bit for bit.
//
// All tables and scratch are allocated by the constructor; forward and inverse
// neither allocate, lock nor make system calls. Each call writes the object's
// scratch, so one instance serves one thread at a time. Input and output need
// no particular alignment, and the output may occupy the same memory as the
// input (every input value is read before the first output value is written).
// Copies are independent (each has its own tables and scratch).
class RealFft
{
public:
    explicit RealFft (int order); // order 1..26

    int size() const noexcept { return n; }
    int order() const noexcept { return log2n; }

    void forward (const float* input, std::complex<float>* output) noexcept;
    void inverse (const std::complex<float>* input, float* output) noexcept;

private:
    template <typename T>
    struct AlignedAllocator
    {
        using value_type = T;
        AlignedAllocator() = default;
        template <typename U>
        AlignedAllocator (const AlignedAllocator<U>&) noexcept
        {}
        T* allocate (std::size_t count)
        {
            return static_cast<T*> (::operator new (count * sizeof (T), std::align_val_t (64)));
        }
        void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t (64)); }
        template <typename U>
        bool operator== (const AlignedAllocator<U>&) const noexcept
        {
            return true;
        }
        template <typename U>
        bool operator!= (const AlignedAllocator<U>&) const noexcept
        {
            return false;
        }
    };

    realfft::Layout layout() noexcept;

    int log2n = 0, n = 0, half = 0;
    std::vector<realfft::Pass> passes;
    std::vector<float, AlignedAllocator<float>> tables;  // pass twiddles, then the split/merge twiddles
    std::vector<float, AlignedAllocator<float>> scratch; // two split complex buffers of half points
    std::size_t splitTable = 0;                          // offset of 0.5 * -i * W^k (re, im planar; half/2 + 1 each)
    std::size_t mergeTable = 0;                          // offset of i * conj (W^k) / N
};
} // namespace tq
