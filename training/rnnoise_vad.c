/* Prints RNNoise's voice-activity probability, one line per 480-sample frame,
   for a raw mono little-endian float32 file at 48 kHz in the [-1, 1] range.
   RNNoise expects 16-bit sample values, so the input is scaled by 32768. */
#include <stdio.h>
#include <stdlib.h>
#include "rnnoise.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.f32\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    const int n = rnnoise_get_frame_size();
    float *in = calloc((size_t) n, sizeof(float));
    float *out = calloc((size_t) n, sizeof(float));
    DenoiseState *st = rnnoise_create(NULL);
    while (fread(in, sizeof(float), (size_t) n, f) == (size_t) n) {
        for (int i = 0; i < n; i++)
            in[i] *= 32768.0f;
        printf("%.6f\n", rnnoise_process_frame(st, out, in));
    }
    rnnoise_destroy(st);
    fclose(f);
    free(in);
    free(out);
    return 0;
}
