/* RNNoise 0.2 on its own, for the quality benchmark: 48 kHz mono float32
 * samples (full scale 1.0) on stdin, denoised samples on stdout, frame by
 * frame, with the library's built-in model. The output keeps the library's
 * own delay; the benchmark aligns it. */
#include <stdio.h>
#include <string.h>

#include "rnnoise.h"

int main (void)
{
    DenoiseState* st = rnnoise_create (NULL);
    const int n = rnnoise_get_frame_size();
    float in[1024], out[1024];
    if (st == NULL || n > 1024)
        return 1;
    for (;;)
    {
        size_t got = fread (in, sizeof (float), (size_t) n, stdin);
        if (got == 0)
            break;
        if (got < (size_t) n)
            memset (in + got, 0, sizeof (float) * ((size_t) n - got));
        for (int i = 0; i < n; ++i)
            in[i] *= 32768.0f; /* the library works on 16-bit scale */
        rnnoise_process_frame (st, out, in);
        for (int i = 0; i < n; ++i)
            out[i] /= 32768.0f;
        fwrite (out, sizeof (float), got, stdout);
    }
    rnnoise_destroy (st);
    return 0;
}
