#pragma once

#include <string>

namespace korvane {

// What the desk's command line asks for. Its positional arguments are the credential, so only
// these exact words as the first argument are taken as options: an API key is never one.
enum class DeskCommand { run, help, version };

DeskCommand desk_command(int argc, const char* const* argv);

// What --help and --version print on standard output.
std::string desk_usage_text();
std::string desk_version_text();

}  // namespace korvane
