#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvane/credentials/api_credentials.h"

// How the launcher hands the credential to the desk without putting it on the desk's command
// line, where any local user could read it (/proc/<pid>/cmdline). The launcher writes the three
// values into a pipe and lets the desk inherit the pipe's read end; the environment variable
// below names only the descriptor's number. The desk takes the values at its very start, closes
// the descriptor and removes the variable, so nothing it starts later inherits either.
namespace korvane {

inline constexpr const char* CREDENTIAL_FD_VARIABLE = "KORVANE_CREDENTIAL_FD";

// The pipe's content: each value as its byte length in decimal, ':', then its bytes, in the
// order api key, secret key, passphrase. Values travel byte for byte (a leading U+FEFF, NUL,
// anything).
std::string encode_handover(const ApiCredentials& credentials);
// Nothing when the text is not exactly three such values.
std::optional<ApiCredentials> decode_handover(std::string_view text);

// The launcher's side: a pipe that already holds the credential and whose read end the next
// program started from this thread inherits. The write end is closed before the child starts,
// so the child reads to end of file. Closes what it still holds when destroyed.
class CredentialHandover {
 public:
  // Throws std::system_error when the pipe cannot be made or does not take the whole payload;
  // the text never holds a value.
  explicit CredentialHandover(const ApiCredentials& credentials);
  ~CredentialHandover();
  CredentialHandover(const CredentialHandover&) = delete;
  CredentialHandover& operator=(const CredentialHandover&) = delete;

  // The descriptor number the child finds the credential on.
  int child_fd() const { return read_fd_; }
  // "KORVANE_CREDENTIAL_FD=<n>", for the child's environment.
  std::string environment_entry() const;

  // Lets the read end survive exec for as long as the object lives. The caller starts the child
  // right after and then destroys the object (single-threaded: another thread starting a
  // program meanwhile would inherit the descriptor too).
  void make_inheritable();

 private:
  int read_fd_ = -1;
};

// The desk's side, called first thing in main. With CREDENTIAL_FD_VARIABLE unset: nothing.
// Otherwise the variable is removed at once, the named descriptor is read to end of file (only
// when it is a pipe; a stray number of a terminal or file is never read) and closed. Throws
// std::runtime_error, with a text that holds no value, when the variable is set but does not
// lead to a well-formed credential.
std::optional<ApiCredentials> take_handed_over_credentials();

// The desk's credential from its start: what the launcher handed over when it did, else the
// first three arguments as their bytes (a missing one is empty). Handover failures as above.
ApiCredentials desk_start_credentials(int argc, const char* const* argv);

}  // namespace korvane
