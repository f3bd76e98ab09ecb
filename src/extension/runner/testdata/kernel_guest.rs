// A guest of the kernel cases written in Rust: the same exports as the C
// guest, so both toolchains' output is judged by one table.
use std::io::Write;

#[link(wasm_import_module = "extism:host/env")]
extern "C" {
    fn alloc(n: u64) -> u64;
    fn length(offset: u64) -> u64;
    fn load_u8(offset: u64) -> u8;
    fn store_u8(offset: u64, v: u8);
    fn input_length() -> u64;
    fn input_load_u8(i: u64) -> u8;
    fn output_set(offset: u64, n: u64);
    fn error_set(offset: u64);
    fn var_get(key: u64) -> u64;
    fn var_set(key: u64, value: u64);
    fn get_log_level() -> i32;
}

fn to_block(data: &[u8]) -> u64 {
    unsafe {
        let b = alloc(data.len() as u64);
        for (i, v) in data.iter().enumerate() {
            store_u8(b + i as u64, *v);
        }
        b
    }
}

fn from_block(b: u64) -> Vec<u8> {
    unsafe { (0..length(b)).map(|i| load_u8(b + i)).collect() }
}

fn output(data: &[u8]) {
    unsafe { output_set(to_block(data), data.len() as u64) }
}

#[no_mangle]
pub extern "C" fn echo() -> i32 {
    let input: Vec<u8> = unsafe { (0..input_length()).map(|i| input_load_u8(i)).collect() };
    output(&input);
    0
}

// Each call gets a key block of its own, as hosts may free the key they read.
#[no_mangle]
pub extern "C" fn count() -> i32 {
    let v = unsafe { var_get(to_block(b"n")) };
    let n = if v == 0 { b'0' } else { from_block(v)[0] } + 1;
    unsafe { var_set(to_block(b"n"), to_block(&[n])) };
    output(&from_block(unsafe { var_get(to_block(b"n")) }));
    0
}

#[no_mangle]
pub extern "C" fn fail() -> i32 {
    unsafe { error_set(to_block("no se encontró el producto\ndetalle".as_bytes())) };
    1
}

#[no_mangle]
pub extern "C" fn leave() -> i32 {
    output(b"antes de salir");
    std::process::exit(2)
}

#[no_mangle]
pub extern "C" fn level() -> i32 {
    output(&[b'0' + unsafe { get_log_level() } as u8]);
    0
}

// The standard library's own output: standard error captured, standard
// output discarded, the allocator over the guest's memory.
#[no_mangle]
pub extern "C" fn libc() -> i32 {
    let mut big = vec![0u8; 1 << 20];
    big[0] = b'x';
    println!("a la salida estándar");
    eprintln!("error {}: {}", 42, "sin stock");
    let _ = std::io::stderr().flush();
    output(b"ok");
    0
}
