#pragma once

// The JSON layer: every JSON the program reads or writes goes through here.
//
//   struct SalePayment {
//       std::string Method;                   // enumerations given as text are std::string
//       int64_t AmountCents = 0;
//       std::optional<int64_t> TenderedCents;
//       std::string Note;                     // not in the table: never serialised
//   };
//   QV_JSON_FIELDS(SalePayment, (Method, "method"), (AmountCents, "amountCents"),
//                  (TenderedCents, "tenderedCents", OmitEmpty))
//
//   // in sales.cpp (the header's own source file), in the same namespace:
//   QV_JSON_DEFINE(SalePayment)
//
//   std::string body = json::Marshal(payment);                         // {"method":"cash","amountCents":500}
//   auto p = json::Decode<SalePayment>(body);                          // strict: unknown keys refused
//   json::DecodeInto(request.body, p, json::Lenient);                  // the HTTP binder
//   try { ... } catch (const json::Error& e) { switch (e.Kind()) { case json::ErrorKind::Type: ... } }
//
// Each record needs two lines. QV_JSON_FIELDS(Type, entries...) right after the
// struct, in its namespace, declares the table and the record's encoder and
// decoders. QV_JSON_DEFINE(Type) compiles them, once: put it in exactly one
// source file of the library that owns the header (the header's own .cpp, in
// the same namespace, next to the other QV_JSON_DEFINE lines); a record declared
// inside a .cpp puts it right after its QV_JSON_FIELDS (or after the Codec
// specialisations its members need). Every other file only calls them, which
// keeps the templates out of the files that merely use a record. A missing
// QV_JSON_DEFINE fails the link with "undefined reference to
// QvJsonWriteFields(..., const Type&)" (or QvJsonReadRecord, QvJsonMatchField,
// QvJsonMatchingKey); a second one fails it with "multiple definition". Class
// templates write QvJsonName and QvJsonFields by hand (see ActionPage in
// domain/action_payloads.hpp) and are compiled wherever they are used.
//
// Table entries come in the order the keys are written. Policies:
//   (M, "k")             written always; an absent optional (list, map, value) as null
//   (M, "k", OmitEmpty)  left out when false, 0, "", empty list/map, absent optional;
//                        a present optional is written even when it holds 0
//   (M, "k", NeverNull)  an absent optional list/map written as [] / {}
//   (M, Lifted)          the fields of an embedded record (or std::optional of one)
//                        written and read at this level; all left out when absent
// Member types: bool, integers, double, std::string, records, std::vector<T>,
// std::map<std::string, T> (written in key byte order), std::optional<T> (absent =
// null), Tri<T> (absent / null / value, for input), Number (exact decimal text),
// Raw (JSON text written as it is: the raw-JSON fields), Value (any JSON value).
// A plain std::vector or std::map is written [] / {} when empty; a list or map
// that may be absent is std::optional<std::vector<...>>.
// Enumerations given as text are held as std::string with named constants beside
// them: values outside the table must survive reading and writing unchanged.
// A type with its own form (a time as text, bytes as base64) specialises json::Codec.
//
// Writing: compact; record keys in declaration order; escapes " \ \n \r \t,
// \u00xx for other control characters, \u003c \u003e \u0026 \u2028 \u2029, and
// \ufffd for each invalid UTF-8 byte; integers as integers; doubles in the
// shortest form that reads back (exponent form below 1e-6 and from 1e21 on).
//
// Reading: the whole value's syntax is judged first, then the options' document
// rules, then unknown keys and types in document order, then data after the
// value. Keys match the declared names exactly or, failing that, without regard
// to case; of repeated keys the last wins; a null leaves a scalar or record as it
// was and clears optionals, lists, maps and Tri (to null). Integer fields refuse
// fractions, exponents and values out of range. Invalid UTF-8 and unpaired
// surrogate escapes read as U+FFFD. Options: json::Strict, json::Lenient, or a
// DecodeOptions with the manifest rules (exact case, repeated keys, nulls, BOM,
// depth and key size). Failures are json::Error: Kind(), Path(), Key(),
// Expected(), Offset(); the caller words its message from them.
//
// Lower layers: Tokenizer (json_token.hpp) for readers that walk tokens
// themselves; Writer (json_writer.hpp) for output built on the fly; Compact and
// Valid for JSON text held as it is.

#include "base/json_codec.hpp"
#include "base/json_error.hpp"
#include "base/json_reader.hpp"
#include "base/json_token.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
