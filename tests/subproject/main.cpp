#include <iostream>

#include "korvane/credentials/base64.h"
#include "korvane/engine/number_text.h"

int main() {
  std::cout << korvane::number_text(0.25) << ' ' << korvane::base64_urlsafe_encode("ok") << '\n';
  return 0;
}
