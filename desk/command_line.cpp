#include "korvane/desk/command_line.h"

#include <string_view>

#include "korvane/engine/okx_site.h"

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "unknown"
#endif

namespace korvane {

DeskCommand desk_command(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return DeskCommand::run;
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") return DeskCommand::help;
  if (first == "--version") return DeskCommand::version;
  return DeskCommand::run;
}

std::string desk_usage_text() {
  std::string text =
      "Usage: korvane [API_KEY [SECRET_KEY [PASSPHRASE]]]\n"
      "       korvane --help | --version\n"
      "\n"
      "The Korvane desk: trades USDT-margined perpetual swaps on OKX.\n"
      "Started by korvane-launcher, it takes the credential the launcher hands over; a missing\n"
      "or empty argument is taken from api_config.enc in the working folder. Passing the\n"
      "credential as arguments leaves it readable to other local users: prefer the launcher.\n"
      "\n"
      "The OKX site (\"OKX 站点\" in the window, saved in config.json) is one of:\n";
  for (const OkxSite& site : okx_sites()) {
    text += "  ";
    text += site.name;
    text.append(8 - site.name.size(), ' ');
    text += site.base_url;
    text += '\n';
  }
  text += "\n";
  text += kOkxBaseUrlVariable;
  text +=
      "=URL (tests and development only) sends every request to an exchange on this machine\n"
      "instead; only loopback addresses are accepted (127.0.0.1, [::1], localhost).\n";
  return text;
}

std::string desk_version_text() { return std::string("korvane ") + KORVANE_VERSION + "\n"; }

}  // namespace korvane
