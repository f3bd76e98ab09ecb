/*
 * Checks text conversion, the terminal desktop, the built-in icon files and the tray menu model
 * without a real desktop. String streams play the person's input and screen, and HeadlessTrayIcon
 * runs the same model code that a visible icon would. Clicks are delivered by calling Click
 * directly, and only the last test needs a second thread, because Run blocks until Quit.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/errors.hpp"
#include "base/test_thread.hpp"
#include "nativeui/desktop.hpp"
#include "nativeui/tray_icon.hpp"
#include "nativeui/utf16.hpp"

namespace qv::nativeui {
namespace {

TEST(UTF16, ConvertsBothWaysAndRefusesNul) {
    const std::string text = "Quorvane — ñ 😀";
    std::u16string units = ToUTF16(text);
    EXPECT_EQ(units, u"Quorvane — ñ 😀");
    EXPECT_EQ(FromUTF16(units), text);
    // The byte 0xFF never occurs in valid UTF-8, so it becomes the replacement character U+FFFD
    // instead of an error.
    EXPECT_EQ(ToUTF16("a\xff"), u"a\uFFFD");
    // A high surrogate without its partner is replaced too; EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(FromUTF16(u"x\xD800y"), "x\xEF\xBF\xBDy");
    // The length is given explicitly because a view made from the bare literal would end at the
    // NUL.
    EXPECT_THROW(ToUTF16(std::string_view("a\0b", 3)), base::Error);
}

TEST(TerminalDesktop, ConfirmReadsTheAnswer) {
    struct Case {
        std::string input;
        bool yes;
    };
    // Spaces and a capital are tolerated in a yes. An empty line, the end of input and an unknown
    // word all mean no.
    for (const auto& c : std::vector<Case>{{"s\n", true},
                                           {" Sí \n", true},
                                           {"yes\n", true},
                                           {"n\n", false},
                                           {"\n", false},
                                           {"", false},
                                           {"quizás\n", false}}) {
        std::istringstream in(c.input);
        std::ostringstream out;
        TerminalDesktop desktop(in, out);
        EXPECT_EQ(desktop.Confirm("Quorvane Server", "¿Instalar?"), c.yes) << c.input;
        EXPECT_NE(out.str().find("¿Instalar?"), std::string::npos);
    }
}

TEST(TerminalDesktop, TextWithNulShowsNothing) {
    // A yes is waiting in the input, so a false answer can only come from the NUL check.
    std::istringstream in("s\n");
    std::ostringstream out;
    TerminalDesktop desktop(in, out);
    EXPECT_FALSE(desktop.Confirm("t", std::string_view("a\0b", 3)));
    desktop.ShowMessage(std::string_view("t\0", 2), "x", true);
    EXPECT_EQ(out.str(), "");
    EXPECT_THROW(desktop.CopyToClipboard(std::string_view("a\0", 2)), base::Error);
    EXPECT_FALSE(desktop.Clipboard());
}

TEST(TerminalDesktop, RecordsOpensAndClipboard) {
    std::istringstream in;
    std::ostringstream out;
    TerminalDesktop desktop(in, out);
    desktop.ShellOpen("https://localhost");
    desktop.ShellOpen("/datos");
    desktop.CopyToClipboard("https://192.168.1.10");
    EXPECT_EQ(desktop.Opened(), (std::vector<std::string>{"https://localhost", "/datos"}));
    EXPECT_EQ(desktop.Clipboard(), "https://192.168.1.10");
    desktop.ShowMessage("Quorvane Server", "No se pudo iniciar el servidor:\nx", true);
    // The text has no final newline; the expected one is added by the box.
    EXPECT_NE(out.str().find("[Quorvane Server - error]\nNo se pudo iniciar el servidor:\nx\n"),
              std::string::npos);
}

TEST(TrayImages, BothIconsHoldEveryPNGSize) {
    for (TrayImage image : {TrayImage::Running, TrayImage::Stopped}) {
        auto pictures = ParseICO(TrayImageICO(image));
        std::vector<int> sizes;
        for (const auto& p : pictures) {
            sizes.push_back(p.size);
            EXPECT_TRUE(p.IsPNG());
            EXPECT_EQ(p.bitsPerPixel, 32);
        }
        // The 256 also covers the directory's one-byte width, where that size is written as 0.
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    }
    EXPECT_NE(TrayImageICO(TrayImage::Running), TrayImageICO(TrayImage::Stopped));
}

TEST(TrayImages, ParseRefusesBrokenFiles) {
    EXPECT_THROW(ParseICO("PNG"), base::Error);
    std::string ico = std::string(TrayImageICO(TrayImage::Running));
    // Seven pictures need a directory of 6 + 16 * 7 = 118 bytes, so 40 bytes hold the header but
    // not all entries.
    EXPECT_THROW(ParseICO(ico.substr(0, 40)), base::Error);              // directory cut short
    EXPECT_THROW(ParseICO(ico.substr(0, ico.size() - 1)), base::Error);  // last picture cut short
}

TEST(TrayIcon, ClicksReachOnlyVisibleEnabledItems) {
    HeadlessTrayIcon icon;
    int clicks = 0;
    int open = icon.AddItem("Abrir", "");
    icon.AddSeparator();
    int share = icon.AddItem("Compartir", "");
    int address = icon.AddSubItem(share, "https://10.0.0.5", "Copiar al portapapeles");
    for (int id : {open, address}) icon.OnClick(id, [&] { ++clicks; });

    EXPECT_TRUE(icon.Click(open));
    // Separators take ids as well: open is 0, the separator 1, share 2 and address 3.
    EXPECT_FALSE(icon.Click(1));  // the separator
    icon.SetEnabled(open, false);
    EXPECT_FALSE(icon.Click(open));
    EXPECT_TRUE(icon.Click(address));
    icon.SetEnabled(share, false);  // a disabled parent hides its sub-items from clicks
    EXPECT_FALSE(icon.Click(address));
    icon.SetEnabled(share, true);
    icon.SetHidden(address, true);
    EXPECT_FALSE(icon.Click(address));
    EXPECT_FALSE(icon.Click(99));
    // Only the first click on each of the two items counted; the refused ones ran no handler.
    EXPECT_EQ(clicks, 2);
}

TEST(TrayIcon, RunCallsOnReadyAndReturnsAfterQuit) {
    HeadlessTrayIcon icon;
    // Waiting for ready makes Quit arrive after onReady has finished, while Run is on its way to
    // waiting or already there.
    base::testing::TestThread quitter([&] {
        EXPECT_TRUE(icon.WaitFor([](const TrayIcon::State& s) { return s.ready; }));
        icon.Quit();
    });
    bool ready = false;
    icon.Run([&] {
        icon.SetTooltip("Quorvane Server — Detenido");
        ready = true;
    });
    quitter.join();
    EXPECT_TRUE(ready);
    EXPECT_EQ(icon.Snapshot().tooltip, "Quorvane Server — Detenido");
}

}  // namespace
}  // namespace qv::nativeui
