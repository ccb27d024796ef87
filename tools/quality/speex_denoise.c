/* Speex's preprocessor as a plain denoiser, for the quality benchmark: 48 kHz
 * mono float32 on stdin, denoised float32 on stdout, in 10 ms frames with
 * noise suppression set to the given depth (dB, default -40). Automatic gain
 * and dereverberation are left off. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <speex/speex_preprocess.h>

enum
{
    kRate = 48000,
    kFrame = 480
};

int main (int argc, char** argv)
{
    int suppress = argc > 1 ? atoi (argv[1]) : -40;
    int on = 1, off = 0;
    SpeexPreprocessState* st = speex_preprocess_state_init (kFrame, kRate);
    if (st == NULL)
        return 1;
    speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_DEREVERB, &off);

    float buf[kFrame];
    spx_int16_t pcm[kFrame];
    for (;;)
    {
        size_t got = fread (buf, sizeof (float), kFrame, stdin);
        if (got == 0)
            break;
        for (size_t i = 0; i < kFrame; ++i)
        {
            float v = i < got ? buf[i] * 32768.0f : 0.0f;
            v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
            pcm[i] = (spx_int16_t) lrintf (v);
        }
        speex_preprocess_run (st, pcm);
        for (size_t i = 0; i < got; ++i)
            buf[i] = pcm[i] / 32768.0f;
        fwrite (buf, sizeof (float), got, stdout);
    }
    speex_preprocess_state_destroy (st);
    return 0;
}
