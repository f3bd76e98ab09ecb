// A guest of the kernel cases: each export is one case.
#include <stdio.h>
#include <stdlib.h>

#include "pdk.h"

static char input[4096];

static uint64_t read_input(void) {
    uint64_t n = k_input_length();
    if (n > sizeof input) n = sizeof input;
    for (uint64_t i = 0; i < n; i++) input[i] = (char)k_input_load_u8(i);
    return n;
}

EXPORT(echo) int32_t echo(void) {
    output(input, read_input());
    return 0;
}

// Counts its calls in a variable: always "1", instances share nothing. Each
// call gets a key block of its own, as hosts may free the key they read.
EXPORT(count) int32_t count(void) {
    uint64_t v = k_var_get(to_block("n", 1));
    char n = v == 0 ? '0' : (char)k_load_u8(v);
    n++;
    k_var_set(to_block("n", 1), to_block(&n, 1));
    char buf[1];
    from_block(k_var_get(to_block("n", 1)), buf, 1);
    output(buf, 1);
    return 0;
}

EXPORT(fail) int32_t fail(void) {
    const char* msg = "no se encontró el producto\ndetalle";
    k_error_set(to_block(msg, strlen(msg)));
    return 1;
}

EXPORT(leave) int32_t leave(void) {
    output_str("antes de salir");
    exit(2);
}

EXPORT(level) int32_t level(void) {
    char c = (char)('0' + k_get_log_level());
    output(&c, 1);
    return 0;
}

// libc's own output: standard error captured, standard output discarded,
// malloc over the guest's memory.
EXPORT(libc) int32_t libc(void) {
    char* big = malloc(1 << 20);
    if (big == NULL) return 7;
    big[0] = 'x';
    printf("a la salida estándar\n");
    fprintf(stderr, "error %d: %s\n", 42, "sin stock");
    fflush(NULL);
    free(big);
    output_str("ok");
    return 0;
}
