// The kernel functions of the plug-in ABI, for guests written in C.
#pragma once
#include <stdint.h>
#include <string.h>

#define KERNEL(name) __attribute__((import_module("extism:host/env"), import_name(#name)))

KERNEL(alloc) uint64_t k_alloc(uint64_t n);
KERNEL(length) uint64_t k_length(uint64_t offset);
KERNEL(load_u8) uint8_t k_load_u8(uint64_t offset);
KERNEL(store_u8) void k_store_u8(uint64_t offset, uint8_t v);
KERNEL(input_length) uint64_t k_input_length(void);
KERNEL(input_load_u8) uint8_t k_input_load_u8(uint64_t i);
KERNEL(output_set) void k_output_set(uint64_t offset, uint64_t n);
KERNEL(error_set) void k_error_set(uint64_t offset);
KERNEL(var_get) uint64_t k_var_get(uint64_t key);
KERNEL(var_set) void k_var_set(uint64_t key, uint64_t value);
KERNEL(get_log_level) int32_t k_get_log_level(void);
KERNEL(log_info) void k_log_info(uint64_t offset);

// Guest bytes copied into a new kernel block.
static inline uint64_t to_block(const void* data, uint64_t n) {
    uint64_t b = k_alloc(n);
    for (uint64_t i = 0; i < n; i++) k_store_u8(b + i, ((const uint8_t*)data)[i]);
    return b;
}

// A kernel block copied into guest memory; returns its length.
static inline uint64_t from_block(uint64_t b, void* out, uint64_t cap) {
    uint64_t n = k_length(b);
    if (n > cap) n = cap;
    for (uint64_t i = 0; i < n; i++) ((uint8_t*)out)[i] = k_load_u8(b + i);
    return n;
}

static inline void output(const void* data, uint64_t n) {
    k_output_set(to_block(data, n), n);
}

static inline void output_str(const char* s) {
    output(s, strlen(s));
}

#define EXPORT(name) __attribute__((export_name(#name)))
