// The user's ui.zip, which comes from a file: any bytes as a zip file, every member checked
// down to its CRC-32, and a few names read as the documents ask for them.
#include <cstdint>
#include <string>
#include <vector>

#include "base/zip_archive.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  std::string why;
  auto zip = quorvale::ZipArchive::FromBytes(std::vector<uint8_t>(data, data + size), &why);
  if (!zip) {
    if (why.empty())
      quorvale::fuzz::Fail("a refused zip says nothing of why");
    return 0;
  }
  const bool whole = zip->CheckAll(&why);
  for (const char* name : {"index.htm", "INDEX.HTM", "js/index.js", "video_window.htm"}) {
    std::string fault;
    // A member that is read after every member checked whole must read.
    if (!zip->Read(name, &fault) && whole && fault.rfind("no member", 0) != 0)
      quorvale::fuzz::Fail("a member of a whole zip does not read");
  }
  return 0;
}
