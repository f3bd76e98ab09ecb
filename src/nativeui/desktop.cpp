/*
 * Asks questions and shows messages over a pair of streams, and keeps opened targets and copied
 * text in memory for later reading. One mutex guards the streams and the records, so boxes from
 * different threads do not mix. A question holds that mutex until its line is read, so other calls
 * that need it wait for the answer.
 */
#include "nativeui/desktop.hpp"

#include <iostream>
#include <istream>
#include <ostream>

#include "base/log.hpp"
#include "base/text.hpp"

namespace qv::nativeui {

namespace {

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

void writeBox(std::ostream& out, std::string_view title, std::string_view text, std::string_view kind) {
    out << "\n[" << title << " - " << kind << "]\n" << text;
    if (!text.ends_with('\n')) out << '\n';
    out.flush();
}

}  // namespace

bool TerminalDesktop::Confirm(std::string_view title, std::string_view question) {
    if (holdsNul(title) || holdsNul(question)) return false;
    std::lock_guard lock(mu_);
    writeBox(out_, title, question, "pregunta");
    out_ << "¿Sí o no? [s/N]: ";
    out_.flush();
    std::string answer;
    // End of input with nothing read counts as no, so a closed input never confirms. A last line
    // without a newline is still read as an answer.
    if (!std::getline(in_, answer)) return false;
    std::string word = base::ToLower(base::TrimSpace(answer));
    return word == "s" || word == "si" || word == "sí" || word == "y" || word == "yes";
}

void TerminalDesktop::ShowMessage(std::string_view title, std::string_view text, bool isError) {
    if (holdsNul(title) || holdsNul(text)) return;
    std::lock_guard lock(mu_);
    writeBox(out_, title, text, isError ? "error" : "información");
}

void TerminalDesktop::ShowMessageDetached(std::string title, std::string text, bool isError) {
    ShowMessage(title, text, isError);
}

void TerminalDesktop::ShellOpen(std::string_view target) {
    base::Logf("Escritorio no disponible: abrir %s", target);
    std::lock_guard lock(mu_);
    opened_.emplace_back(target);
}

void TerminalDesktop::CopyToClipboard(std::string_view text) {
    // Refused before anything is stored, so the previously copied text stays.
    if (holdsNul(text)) throw base::Error("el texto contiene un carácter NUL");
    base::Logf("Escritorio no disponible: copiar %s al portapapeles", text);
    std::lock_guard lock(mu_);
    clipboard_ = std::string(text);
}

std::vector<std::string> TerminalDesktop::Opened() const {
    std::lock_guard lock(mu_);
    return opened_;
}

std::optional<std::string> TerminalDesktop::Clipboard() const {
    std::lock_guard lock(mu_);
    return clipboard_;
}

#ifndef _WIN32
Desktop& SystemDesktop() {
    // Built on the first call. Boxes go to the error stream, which leaves standard output to the
    // program.
    static TerminalDesktop desktop(std::cin, std::cerr);
    return desktop;
}
#endif

}  // namespace qv::nativeui
