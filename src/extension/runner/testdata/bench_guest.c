// A plug-in as extensions are built: wasi-libc, malloc and formatted text,
// exporting one event handler that reads its input and answers.
#include <stdio.h>
#include <stdlib.h>

#include "pdk.h"

static char table[256 * 1024] = {1};

EXPORT(run) int32_t run(void) {
    uint64_t n = k_input_length();
    char* in = malloc(n + 1);
    if (in == NULL) return 1;
    for (uint64_t i = 0; i < n; i++) in[i] = (char)k_input_load_u8(i);
    in[n] = 0;
    char out[64];
    int len = snprintf(out, sizeof out, "{\"recibido\":%llu,\"t\":%d}", (unsigned long long)n, table[0]);
    free(in);
    output(out, (uint64_t)len);
    return 0;
}
