#pragma once

// Per-bin gains of RNNoise's last frame.
//
// The stock RNNoise 0.2 library keeps its gains to itself. This unit adds an
// accessor without touching the library: the link wraps rnnoise_create,
// rnnoise_destroy, rnnoise_process_frame and the library's internal network
// call compute_rnn (see cmake/Rnnoise.cmake). The wrapped create enlarges the
// state's allocation so that the last gains live right behind the library's
// own state; the wrapped network call sees the 32 band gains of every frame
// and repeats the library's release floor and band-to-bin spreading on them.

#include <rnnoise.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        RNNOISE_LAST_GAINS_SIZE = 481
    };

    /* Copies the 481 per-bin gains that the last rnnoise_process_frame call on st
   applied to the spectrum (all 1.0 when the library judged the frame silent
   and skipped its network, and before the first frame) into gains, which must
   hold at least 481 floats. Returns 481, or 0 (copying nothing) when st is
   null or was not created through the wrapped rnnoise_create. */
    int rnnoise_get_last_gains (DenoiseState* st, float* gains);

#ifdef __cplusplus
}
#endif
