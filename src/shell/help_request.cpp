/*
 * Builds the usage text from fixed Spanish lines, this platform's file locations and this build's
 * configuration. It answers the help command only when that command is the sole argument.
 */
#include "shell/help_request.hpp"

#include "platform/console.hpp"
#include "update/build_target.hpp"

namespace zelmo::shell {
namespace {

#ifdef _WIN32
// On Windows the policy location is a registry key path and the folders are named by environment
// variables.
constexpr std::string_view POLICY_LOCATION = "HKLM\\SOFTWARE\\Policies\\Zelmo\\Zelmo POS (valores update.channel, kiosk.enabled...)";
constexpr std::string_view STATE_LOCATION = "%LOCALAPPDATA%\\com.zelmo.pos";
constexpr std::string_view DATA_LOCATION = "%APPDATA%\\com.zelmo.pos";
#else
// Elsewhere the XDG variables are shown along with the default folders used when they are unset.
constexpr std::string_view POLICY_LOCATION = "/etc/zelmo-pos/policy.json";
constexpr std::string_view STATE_LOCATION = "$XDG_STATE_HOME/com.zelmo.pos (por defecto ~/.local/state/com.zelmo.pos)";
constexpr std::string_view DATA_LOCATION = "$XDG_DATA_HOME/com.zelmo.pos (por defecto ~/.local/share/com.zelmo.pos)";
#endif

}  // namespace

std::string help_text(const config::ShellConfiguration& configuration) {
  const auto& updater = configuration.updater;
  std::string endpoints;
  // Joins the update endpoints with ", ": for example {"a", "b"} gives "a, b". An empty list
  // leaves this empty, and a fixed word is printed in its place below.
  for (const auto& endpoint : updater.endpoints) endpoints += (endpoints.empty() ? "" : ", ") + endpoint;
  std::string text =
      "Uso: zelmo-pos [ORDEN]\n"
      "\n"
      "Sin orden abre Zelmo POS: la ventana de inicio, el servicio interno (zelmo-sidecar, en\n"
      "127.0.0.1:4317) y la ventana principal. Una segunda apertura en la misma sesi\xC3\xB3n pasa el\n"
      "relevo a la que ya est\xC3\xA1 abierta y termina.\n"
      "\n"
      "\xC3\x93rdenes (ninguna necesita pantalla, abre ventanas ni arranca el servicio):\n"
      "  --help, -h               esta ayuda\n"
      "  --version                el nombre y la versi\xC3\xB3n de este programa\n"
      "  --status                 el estado de este equipo sin cambiar nada: actualizaciones (y por\n"
      "                           qu\xC3\xA9 no, si no se actualiza), modo quiosco, impresi\xC3\xB3n, los avisos\n"
      "                           de la pol\xC3\xADtica y c\xC3\xB3mo acab\xC3\xB3 el \xC3\xBAltimo arranque\n"
      "  --update-status          solo la parte de actualizaciones de --status\n"
      "  --self-check             comprueba que este programa puede arrancar (sus bibliotecas y\n"
      "                           zelmo-sidecar a su lado) sin abrir ninguna ventana\n"
      "  --install [--autostart]  instala esta copia para el usuario, sin ser root (no en el\n"
      "                           paquete .deb ni en Windows); con --autostart se abre al iniciar\n"
      "                           sesi\xC3\xB3n\n"
      "\n"
      "Ficheros:\n"
      "  pol\xC3\xADtica del administrador    ";
  // Each location is appended right after its padded label, so it lines up with the other labels.
  // Its description starts on the following line.
  text.append(POLICY_LOCATION);
  text +=
      "\n"
      "      secciones update, kiosk, printing y permissions; ha de ser de root y solo root\n"
      "      puede escribirla; un valor err\xC3\xB3neo conserva su valor por defecto (l\xC3\xADnea [politica])\n"
      "  registro y estado            ";
  text.append(STATE_LOCATION);
  text +=
      "\n"
      "      logs/zelmo-pos.log (y .1 a .3), updater/, last-start.json\n"
      "  datos del servicio           ";
  text.append(DATA_LOCATION);
  // The build section reads the version, installer kind and endpoints from `configuration`. The
  // literal after "C" is split in two because a hex escape takes every hex digit that follows, and
  // the next letter is one.
  text +=
      "\n"
      "\n"
      "Esta compilaci\xC3\xB3n:\n"
      "  versi\xC3\xB3n                      " +
      configuration.identity.version.text() +
      "\n"
      "  tipo de instalaci\xC3\xB3n          " +
      update::installer_kind_name(configuration.target.installer_kind) +
      "\n"
      "  servidor de actualizaciones  " +
      (endpoints.empty() ? std::string("ninguno") : endpoints) +
      "\n"
      "\n"
      "C\xC3\xB3" "digos de salida:\n"
      "  0   cerrado con normalidad (por el usuario, al cerrar la sesi\xC3\xB3n o con SIGTERM), o una\n"
      "      orden que acab\xC3\xB3 bien\n"
      "  1   el arranque fall\xC3\xB3 (el servicio no respondi\xC3\xB3, se cerr\xC3\xB3 o el puerto estaba ocupado),\n"
      "      no hay pantalla, o una orden fall\xC3\xB3\n"
      "  2   una orden mal escrita, o que esta instalaci\xC3\xB3n no admite (--install en el .deb)\n"
      "  70  fallo interno\n";
  return text;
}

std::optional<int> answer_help_request(const config::ShellConfiguration& configuration,
                                       const std::vector<std::string>& arguments) {
  // Exactly two arguments are needed: {"zelmo-pos", "-h"} answers 0. {"zelmo-pos", "--help", "x"}
  // or the bare program gives nullopt, so main goes on to the other commands.
  if (arguments.size() != 2 || (arguments[1] != HELP_OPTION && arguments[1] != SHORT_HELP_OPTION)) return std::nullopt;
  // Flushed before returning because main ends the process with the returned code straight after.
  platform::console_write(platform::ConsoleStream::Output, help_text(configuration));
  platform::console_flush(platform::ConsoleStream::Output);
  return 0;
}

}  // namespace zelmo::shell
