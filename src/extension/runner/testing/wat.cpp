/*
 * Turns text into wabt's module tree, validates the tree and writes it out as bytes; each step
 * runs only if the one before succeeded, so one check at the end covers them all.
 */
#include "extension/runner/testing/wat.hpp"

#include <memory>

#include "base/format.hpp"
#include "wabt/binary-writer.h"
#include "wabt/error-formatter.h"
#include "wabt/feature.h"
#include "wabt/ir.h"
#include "wabt/stream.h"
#include "wabt/validator.h"
#include "wabt/wast-lexer.h"
#include "wabt/wast-parser.h"

namespace qv::extension::runner {

std::vector<uint8_t> AssembleWat(std::string_view wat, bool threadsAndExceptions) {
    wabt::Errors errors;
    wabt::Features features;
    if (threadsAndExceptions) {
        features.enable_threads();
        features.enable_exceptions();
    }
    auto lexer = wabt::WastLexer::CreateBufferLexer("module.wat", wat.data(), wat.size(), &errors);
    // The parser and the validator must get the same features, or one could refuse an atomic
    // instruction that the other accepts.
    wabt::WastParseOptions parseOptions(features);
    std::unique_ptr<wabt::Module> module;
    wabt::Result result = wabt::ParseWatModule(lexer.get(), &module, &errors, &parseOptions);
    if (wabt::Succeeded(result)) {
        result = wabt::ValidateModule(module.get(), &errors, wabt::ValidateOptions(features));
    }
    wabt::MemoryStream stream;
    if (wabt::Succeeded(result)) {
        result = wabt::WriteBinaryModule(&stream, module.get(), wabt::WriteBinaryOptions());
    }
    // Lexer, parser and validator share `errors`, so the message carries what whichever of them
    // failed reported.
    if (wabt::Failed(result)) {
        throw base::Errorf("wat: %s", wabt::FormatErrorsToString(errors, wabt::Location::Type::Text));
    }
    return std::move(stream.output_buffer().data);
}

}  // namespace qv::extension::runner
