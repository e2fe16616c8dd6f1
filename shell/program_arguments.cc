/*
 * Holds the program's arguments in one heap vector, made on first call and never freed, so every
 * caller shares it.
 */
#include "shell/program_arguments.h"

namespace quorvale {

std::vector<std::u16string>& ProgramArguments() {
  static auto* args = new std::vector<std::u16string>();
  return *args;
}

}  // namespace quorvale
