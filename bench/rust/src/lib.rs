// SPDX-License-Identifier: MIT
//! The C interface of Rust's regex crate for the benchmark
//! (bench/engine_rust.cpp): compile a pattern already translated into the
//! crate's syntax, search a byte subject from an offset, free.  Patterns
//! are compiled as `regex::bytes::Regex` with Unicode off, so every `\xhh`
//! of the translation, 0x80-0xFF included, is one byte and "." is any
//! byte; "." also matches the newline, as the translation requires.  Sets
//! of patterns are `regex::bytes::RegexSet` with the same options.

use regex::bytes::{CaptureLocations, Regex, RegexBuilder, RegexSet, RegexSetBuilder};
use std::os::raw::c_char;

/// A compiled pattern with the capture slots its searches reuse, so that a
/// search allocates nothing.
pub struct Handle {
    regex: Regex,
    locations: CaptureLocations,
}

/// The offset written for a group that took no part in the match.
const UNSET: usize = usize::MAX;

/// Compiles pattern[0, length).  Returns the handle, or null with the
/// crate's message copied into error[0, error_size), truncated and always
/// NUL-terminated.
///
/// # Safety
/// `pattern` points to `length` readable bytes and `error` to `error_size`
/// writable ones (it may be null when `error_size` is 0).
#[no_mangle]
pub unsafe extern "C" fn rust_regex_compile(
    pattern: *const u8,
    length: usize,
    error: *mut c_char,
    error_size: usize,
) -> *mut Handle {
    let bytes = if length == 0 { &[][..] } else { std::slice::from_raw_parts(pattern, length) };
    let message = match std::str::from_utf8(bytes) {
        // The translation writes every byte but letters and digits as \xhh,
        // so a pattern that is not ASCII was not made by it.
        Err(_) => "pattern is not UTF-8".to_string(),
        Ok(text) => match RegexBuilder::new(text).unicode(false).dot_matches_new_line(true).build() {
            Ok(regex) => {
                let locations = regex.capture_locations();
                return Box::into_raw(Box::new(Handle { regex, locations }));
            }
            Err(e) => one_line(&e.to_string()),
        },
    };
    if error_size > 0 {
        let n = message.len().min(error_size - 1);
        std::ptr::copy_nonoverlapping(message.as_ptr(), error as *mut u8, n);
        *error.add(n) = 0;
    }
    std::ptr::null_mut()
}

/// The line of a syntax error that says what is wrong; the others draw the
/// pattern with a marker under the place.
fn one_line(message: &str) -> String {
    match message.lines().find(|line| line.starts_with("error:")) {
        Some(line) => line.to_string(),
        None => message.lines().next().unwrap_or("").to_string(),
    }
}

/// Searches text[0, length) for the leftmost-first match that starts at
/// `from` or later, "^" still meaning text[0].  Returns 1 on a match, with
/// spans[2i], spans[2i+1] the begin and end of group i for i in 0..=groups
/// (group 0 the whole match, UNSET for a group that did not take part or
/// that the pattern does not have), and 0 when there is none.  With no
/// groups asked for it asks the crate for the match alone, which lets it
/// skip the capture engines.
///
/// # Safety
/// `handle` comes from rust_regex_compile, `text` points to `length`
/// readable bytes, `spans` to 2 * (groups + 1) writable offsets, and
/// `from` <= `length`.
#[no_mangle]
pub unsafe extern "C" fn rust_regex_search(
    handle: *mut Handle,
    text: *const u8,
    length: usize,
    from: usize,
    groups: usize,
    spans: *mut usize,
) -> i32 {
    let handle = &mut *handle;
    let subject = if length == 0 { &[][..] } else { std::slice::from_raw_parts(text, length) };
    let spans = std::slice::from_raw_parts_mut(spans, 2 * (groups + 1));
    if groups == 0 {
        return match handle.regex.find_at(subject, from) {
            Some(found) => {
                spans[0] = found.start();
                spans[1] = found.end();
                1
            }
            None => 0,
        };
    }
    if handle.regex.captures_read_at(&mut handle.locations, subject, from).is_none() {
        return 0;
    }
    for i in 0..=groups {
        let (begin, end) = handle.locations.get(i).unwrap_or((UNSET, UNSET));
        spans[2 * i] = begin;
        spans[2 * i + 1] = end;
    }
    1
}

/// Frees a handle of rust_regex_compile; null is allowed.
///
/// # Safety
/// `handle` is null or a handle not yet freed.
#[no_mangle]
pub unsafe extern "C" fn rust_regex_free(handle: *mut Handle) {
    if !handle.is_null() {
        drop(Box::from_raw(handle));
    }
}

/// Copies `message` into error[0, error_size), truncated and NUL-terminated.
unsafe fn write_error(message: &str, error: *mut c_char, error_size: usize) {
    if error_size > 0 {
        let n = message.len().min(error_size - 1);
        std::ptr::copy_nonoverlapping(message.as_ptr(), error as *mut u8, n);
        *error.add(n) = 0;
    }
}

/// Compiles patterns[i][0, lengths[i]) for i in 0..count into one set,
/// whose lazy DFA may take 8 MiB (the crate's default is 2 MiB), as this
/// library's set automaton and RE2::Set may.  Returns the handle, or null
/// with the crate's message in `error` as rust_regex_compile writes it.
///
/// # Safety
/// `patterns` and `lengths` point to `count` entries, each pattern to its
/// `length` readable bytes, and `error` to `error_size` writable ones.
#[no_mangle]
pub unsafe extern "C" fn rust_regex_set_compile(
    patterns: *const *const u8,
    lengths: *const usize,
    count: usize,
    error: *mut c_char,
    error_size: usize,
) -> *mut RegexSet {
    let mut texts = Vec::with_capacity(count);
    for i in 0..count {
        let length = *lengths.add(i);
        let bytes = if length == 0 { &[][..] } else { std::slice::from_raw_parts(*patterns.add(i), length) };
        match std::str::from_utf8(bytes) {
            Ok(text) => texts.push(text),
            Err(_) => {
                write_error("pattern is not UTF-8", error, error_size);
                return std::ptr::null_mut();
            }
        }
    }
    match RegexSetBuilder::new(texts).unicode(false).dot_matches_new_line(true).dfa_size_limit(8 << 20).build() {
        Ok(set) => Box::into_raw(Box::new(set)),
        Err(e) => {
            write_error(&one_line(&e.to_string()), error, error_size);
            std::ptr::null_mut()
        }
    }
}

/// Which members of the set match anywhere in text[0, length): writes their
/// indices in increasing order to `matched` and returns how many.
///
/// # Safety
/// `handle` comes from rust_regex_set_compile, `text` points to `length`
/// readable bytes and `matched` to as many writable offsets as the set has
/// members.
#[no_mangle]
pub unsafe extern "C" fn rust_regex_set_matches(
    handle: *mut RegexSet,
    text: *const u8,
    length: usize,
    matched: *mut usize,
) -> usize {
    let set = &*handle;
    let subject = if length == 0 { &[][..] } else { std::slice::from_raw_parts(text, length) };
    let mut count = 0;
    for i in set.matches(subject).iter() {
        *matched.add(count) = i;
        count += 1;
    }
    count
}

/// Frees a handle of rust_regex_set_compile; null is allowed.
///
/// # Safety
/// `handle` is null or a handle not yet freed.
#[no_mangle]
pub unsafe extern "C" fn rust_regex_set_free(handle: *mut RegexSet) {
    if !handle.is_null() {
        drop(Box::from_raw(handle));
    }
}
