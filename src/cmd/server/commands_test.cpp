/*
 * Drives the server's command line inside the test process, calling dispatch and notify with
 * string streams in place of the two outputs. RunProgram serves the cases that need no desktop.
 * The installer and message box cases build their own Invocation with a TerminalDesktop, which
 * takes answers from one stream and writes its boxes to another. The help is compared whole, so a
 * change to its wording must be repeated in kUsage. The last test opens real descriptors to see
 * how isRedirected sorts them.
 */
#include "cmd/server/commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "installer/test_util.hpp"
#include "nativeui/desktop.hpp"

namespace qv::cmd::server {
namespace {

constexpr std::string_view kUsage =
    "Uso: quorvane-server <comando> [flags]\n"
    "\n"
    "Comandos:\n"
    "  run          Arranca el servidor en primer plano.\n"
    "  version      Imprime la versión y termina.\n"
    "  help         Muestra esta ayuda.\n"
    "  tray         Arranca el servidor con un icono en la bandeja del sistema (-open abre el navegador).\n"
    "  uninstall    Desinstala el servidor; los datos no se borran.\n"
    "\n"
    "Sin comando instala el servidor para el usuario actual, o lo actualiza.\n"
    "Con -quiet, la instalación y uninstall no preguntan ni muestran el mensaje final.\n";

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

Outcome RunProgram(std::vector<std::string> args) {
    std::ostringstream out, err;
    // String streams cannot be copied, so the console refers to these two; they must live until
    // their text is read below.
    Invocation inv{"quorvane-server", std::move(args), {out, err}};
    int code = dispatch(inv);
    return {code, out.str(), err.str()};
}

TEST(Usage, ListsTheCommandsPaddedUnderTheProgramName) {
    EXPECT_EQ(usage("quorvane-server"), kUsage);
}

TEST(Dispatch, VersionAndHelpPrintOnStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // A true value is accepted in any case and also as 1, and another flag may come before the
    // version flag.
    const std::vector<Case> cases = {
        {{"version"}, "v0.20.0\n"},
        {{"-version"}, "v0.20.0\n"},
        {{"--version"}, "v0.20.0\n"},
        {{"--version=TRUE"}, "v0.20.0\n"},
        {{"-quiet", "-version=1"}, "v0.20.0\n"},
        // An on/off flag takes no separate value: the word is a stray argument.
        {{"-version", "false"}, "v0.20.0\n"},
        {{"help"}, std::string(kUsage)},
        {{"help", "extra"}, std::string(kUsage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto got = RunProgram(c.args);
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, "");
    }
}

TEST(Dispatch, UnknownCommandQuotesItWithTheHelpAndExitsTwo) {
    // Command words are matched whole and by case. The empty word is unknown too, and a version
    // flag after an unknown word does not rescue it.
    for (std::string word : {"RUN", "Version", "versions", "Tray", "uninstal", ""}) {
        SCOPED_TRACE(word);
        auto got = RunProgram({word, "-version"});
        EXPECT_EQ(got.code, 2);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "Comando desconocido: " + word + "\n\n" + std::string(kUsage));
    }
}

TEST(Dispatch, WithoutCommandOrVersionFlagTheInstallerAsks) {
    ::qv::installer::testing::TempHome home("dispatch-default");
    // Each list leaves the version flag off: by an explicit false, by a later value overriding an
    // earlier one, or because "-versions" is another name.
    for (const auto& args :
         {std::vector<std::string>{}, {"--version=false"}, {"-version", "-version=0"}, {"-versions"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        // The single "n" declines, so the question is asked but nothing gets installed; declining
        // still exits with 0.
        std::istringstream answers("n\n");
        std::ostringstream boxes, out, err;
        nativeui::TerminalDesktop desktop(answers, boxes);
        Invocation inv{"quorvane-server", args, {out, err}, true, &desktop};
        EXPECT_EQ(dispatch(inv), 0);
        EXPECT_NE(boxes.str().find("¿Instalar Quorvane Server v0.20.0?"), std::string::npos);
        EXPECT_EQ(out.str() + err.str(), "");
    }
}

TEST(Notify, EndsTheMessageWithExactlyOneNewline) {
    std::ostringstream out, err;
    Console console{out, err};
    notify(console, "hola\n\n\n", false);
    notify(console, "sin salto", true);
    notify(console, "", false);
    // The three newlines after "hola" shrink to one and the empty message adds one of its own,
    // which makes two.
    EXPECT_EQ(out.str(), "hola\n\n");
    EXPECT_EQ(err.str(), "sin salto\n");
}

TEST(Notify, WithoutAConsoleAlsoShowsABox) {
    for (bool hasConsole : {true, false}) {
        std::istringstream answers;
        std::ostringstream boxes, out, err;
        nativeui::TerminalDesktop desktop(answers, boxes);
        Invocation inv{"quorvane-server", {"help"}, {out, err}, hasConsole, &desktop};
        EXPECT_EQ(dispatch(inv), 0);
        EXPECT_EQ(out.str(), std::string(kUsage));
        // The box comes in addition to standard output, which receives the help in both rounds.
        EXPECT_EQ(boxes.str(), hasConsole ? "" : "\n[Quorvane Server - información]\n" + std::string(kUsage));
    }
}

TEST(Console, FilesAndPipesCountAsRedirectedTerminalsAndDevicesDoNot) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    EXPECT_TRUE(isRedirected(pipeFds[1]));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(isRedirected(::fileno(file)));
    std::fclose(file);
    // /dev/null is a character device, not a file, pipe or socket, so it does not count as
    // redirected.
    int null = ::open("/dev/null", O_WRONLY);
    EXPECT_FALSE(isRedirected(null));
    ::close(null);
    // fstat fails on a descriptor that is not open, and that failure reads as not redirected.
    EXPECT_FALSE(isRedirected(-1));
}

}  // namespace
}  // namespace qv::cmd::server
