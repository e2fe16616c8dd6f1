// The program's command-line arguments as UTF-16 texts, entry 0 the program path.
#ifndef SHELL_PROGRAM_ARGUMENTS_H_
#define SHELL_PROGRAM_ARGUMENTS_H_

#include <string>
#include <vector>

namespace quorvale {

// Filled by main, read by uimain. Main thread.
std::vector<std::u16string>& ProgramArguments();

}  // namespace quorvale

#endif  // SHELL_PROGRAM_ARGUMENTS_H_
