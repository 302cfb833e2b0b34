#include <iostream>

#include "korvane/replay/replay_cli.h"

int main(int argc, char** argv) {
  return korvane::replay::replay_main(argc, argv, std::cout, std::cerr);
}
