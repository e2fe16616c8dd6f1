// The installation secret's file, which anyone with the user's rights may have written: any
// bytes in it give either the well-formed secret that the file holds as it stands, or (a
// corrupt file) a new one, with the bytes set aside unchanged.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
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
        const std::string file = f + "/" + quorvale::InstallationSecret::kFileName;
        unlink(file.c_str());
        unlink((file + quorvale::InstallationSecret::kSetAsideSuffix).c_str());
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
  const std::string aside = file + quorvale::InstallationSecret::kSetAsideSuffix;
  unlink(aside.c_str());
  const std::string secret = quorvale::InstallationSecret(&store, Folder()).Get();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  if (secret.empty()) {
    // Only the earlier version's mark, or what may be a damaged one, waits for the store.
    if (text.empty() ||
        std::string_view(quorvale::InstallationSecret::kInStoreMark).substr(0, text.size()) != text)
      quorvale::fuzz::Fail("no secret for a file that is not the store's mark");
    return 0;
  }
  if (!quorvale::InstallationSecret::IsWellFormed(secret))
    quorvale::fuzz::Fail("a malformed secret");
  if (secret == text)
    return 0;
  std::ifstream in(aside, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  if (!in || kept.str() != std::string(reinterpret_cast<const char*>(data), size))
    quorvale::fuzz::Fail("a new secret without the corrupt file set aside as it was");
  return 0;
}
