/*
 * Maps the first argument to a row of one command table and returns the exit code of what it runs.
 * An empty command line or a leading "-" means no command, and then dispatch tries -version,
 * developer mode and the installer in that order. The same table feeds the help text, so a new row
 * is both matched and listed. Help and errors go through notify, which also opens a message box
 * when there is no console.
 */
#include "cmd/server/commands.hpp"

#include <array>
#include <iostream>
#include <ostream>

#include "base/format.hpp"
#include "cmd/server/install.hpp"
#include "nativeui/desktop.hpp"
#include "platform/config.hpp"
#include "platform/extensions.hpp"

namespace qv::cmd::server {

namespace {

// The size is written out and must grow with the rows; a size larger than the list would leave
// rows with a null run.
constexpr std::array<Command, 5> kCommands{{
    {"run", "Arranca el servidor en primer plano.", &runRun},
    {"version", "Imprime la versión y termina.", &runVersion},
    {"help", "Muestra esta ayuda.", &runHelp},
    {"tray", "Arranca el servidor con un icono en la bandeja del sistema (-open abre el navegador).",
     &runTray},
    {"uninstall", "Desinstala el servidor; los datos no se borran.", &runUninstall},
}};

}  // namespace

std::span<const Command> Commands() {
    return kCommands;
}

std::string usage(std::string_view exeName) {
    std::string text = base::Format("Uso: %s <comando> [flags]\n\nComandos:\n", exeName);
    for (const auto& c : kCommands) text += base::Format("  %-12s %s\n", c.name, c.summary);
    text +=
        "\nSin comando instala el servidor para el usuario actual, o lo actualiza.\n"
        "Con -quiet, la instalación y uninstall no preguntan ni muestran el mensaje final.\n";
    return text;
}

nativeui::Desktop& Invocation::UI() const {
    return desktop != nullptr ? *desktop : nativeui::SystemDesktop();
}

void notify(const Console& console, std::string_view message, bool isError) {
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::ostream& stream = isError ? console.err : console.out;
    stream << message << '\n';
    stream.flush();
}

void notify(const Invocation& inv, std::string_view message, bool isError) {
    // Written and flushed before the box opens, since ShowMessage holds the program until the
    // person closes it.
    notify(inv.console, message, isError);
    if (!inv.hasConsole) inv.UI().ShowMessage("Quorvane Server", message, isError);
}

bool FlagSet(std::span<const std::string> args, std::string_view name, std::string_view usage) {
    bool on = false;
    // The field points at on, which keeps false when args does not mention the flag.
    const platform::FlagField field{name, "", usage, "", &on};
    platform::LoadExternalConfig(std::span(&field, 1), args, std::cerr);
    return on;
}

int dispatch(const Invocation& inv) {
    if (inv.args.empty() || inv.args.front().starts_with('-')) {
        if (FlagSet(inv.args, "version", "Imprime la versión y termina.")) return runVersion(inv, {});
        // An extension author starts the server with only the developer flags.
        if (platform::DevModeActive()) return runRun(inv, {});
        return withInstaller(inv, &installer::run);
    }
    // args is not empty here, so begin() + 1 is valid; a lone command word gives an empty rest.
    std::span<const std::string> rest(inv.args.begin() + 1, inv.args.end());
    for (const auto& c : kCommands) {
        if (c.name == inv.args.front()) return c.run(inv, rest);
    }
    notify(inv, base::Format("Comando desconocido: %s\n\n%s", inv.args.front(), usage(inv.exeName)), true);
    return 2;
}

int runVersion(const Invocation& inv, std::span<const std::string>) {
    // Goes straight to the output stream, so only the bare version is printed and no message box
    // opens.
    inv.console.out << kVersion << '\n';
    inv.console.out.flush();
    return 0;
}

int runHelp(const Invocation& inv, std::span<const std::string>) {
    notify(inv, usage(inv.exeName), false);
    return 0;
}

int runUninstall(const Invocation& inv, std::span<const std::string>) {
    return withInstaller(inv, &installer::uninstall);
}

}  // namespace qv::cmd::server
