#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// RFC 3986 unreserved characters kept, every other byte as %XX in `hex` ("0123456789ABCDEF" or
// its lower-case twin); `plus`: a space as '+'. Appends to `out`.
void percent_encode(std::string& out, std::string_view text, const char* hex, bool plus);

// Removes the credential's texts from a text, in every form a reply, a proxy's page or a request
// may carry them: as typed, JSON-escaped (raw UTF-8 or \u escapes, with or without "\/") and
// percent-encoded (either hex case, a space as %20 or '+'). Empty secrets are ignored.
class SecretMask {
 public:
  explicit SecretMask(const std::vector<std::string>& secrets);
  std::string apply(std::string text) const;

 private:
  std::vector<std::string> forms_;  // longest first, so a longer form is never half-masked
};

}  // namespace korvane
