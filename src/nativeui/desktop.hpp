#pragma once

// What the program asks of the person's desktop: modal message boxes, the
// shell's "open" of an address or a folder, and the clipboard.
//
// On Windows these are the system's own (SystemDesktop). Elsewhere the
// stand-in is a terminal: boxes are written to it and questions are read from
// it, while shell-open and the clipboard are recorded (and logged), so that a
// program without a desktop still runs every flow that uses them.

#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::nativeui {

class Desktop {
public:
    virtual ~Desktop() = default;

    // A modal Yes/No question with the question icon; true only for Yes.
    // A title or question holding a NUL character shows nothing and answers no.
    virtual bool Confirm(std::string_view title, std::string_view question) = 0;

    // A modal box with an OK button and the error or information icon; returns
    // when the person closes it. A text holding a NUL character shows nothing.
    virtual void ShowMessage(std::string_view title, std::string_view text, bool isError) = 0;

    // ShowMessage on a thread of its own: returns at once, so the caller goes
    // on working while the box is open.
    virtual void ShowMessageDetached(std::string title, std::string text, bool isError) = 0;

    // Opens an address in the default browser, or a folder in the file
    // manager. Throws base::Error.
    virtual void ShellOpen(std::string_view target) = 0;

    // Puts `text` on the clipboard as Unicode text. Throws base::Error.
    virtual void CopyToClipboard(std::string_view text) = 0;
};

// The desktop of this process: the system's on Windows, a TerminalDesktop on
// the standard streams elsewhere.
Desktop& SystemDesktop();

// The stand-in desktop on a terminal.
class TerminalDesktop final : public Desktop {
public:
    TerminalDesktop(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

    bool Confirm(std::string_view title, std::string_view question) override;
    void ShowMessage(std::string_view title, std::string_view text, bool isError) override;
    // Written at once: a box on a terminal does not wait for anybody.
    void ShowMessageDetached(std::string title, std::string text, bool isError) override;
    void ShellOpen(std::string_view target) override;
    void CopyToClipboard(std::string_view text) override;

    // What ShellOpen was asked to open, in order.
    std::vector<std::string> Opened() const;
    // The text last copied, if any.
    std::optional<std::string> Clipboard() const;

private:
    std::istream& in_;
    std::ostream& out_;
    mutable std::mutex mu_;
    std::vector<std::string> opened_;
    std::optional<std::string> clipboard_;
};

}  // namespace qv::nativeui
