// The installation secret's file, which anyone with the user's rights may have written: any
// bytes in it give either no secret or a well-formed one that the file holds as it stands.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "shell/installation_secret.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::string& Folder() {
  static const std::string* const folder = [] {
    char templ[] = "/tmp/quorvale-fuzz-secret-XXXXXX";
    auto* made = new std::string(mkdtemp(templ) ? templ : "");
    if (!made->empty()) {
      atexit([] {
        const std::string& f = Folder();
        unlink((f + "/" + quorvale::InstallationSecret::kFileName).c_str());
        rmdir(f.c_str());
      });
    }
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  if (Folder().empty())
    quorvale::fuzz::Fail("no temporary folder");
  const std::string file = Folder() + "/" + quorvale::InstallationSecret::kFileName;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
    quorvale::fuzz::Fail("the input was not written");
  close(fd);
  quorvale::InMemoryCredentialStore store;
  store.set_available(false);
  const std::string secret = quorvale::InstallationSecret(&store, Folder()).Get();
  if (secret.empty())
    return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  if (!quorvale::InstallationSecret::IsWellFormed(secret) || secret != text)
    quorvale::fuzz::Fail("a secret the file does not hold as it stands");
  return 0;
}
