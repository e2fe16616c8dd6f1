// Small zip files for tests, as a zip tool writes them (sizes and CRC-32 in the local
// headers and the central directory).
#ifndef TESTS_SUPPORT_ZIP_WRITER_H_
#define TESTS_SUPPORT_ZIP_WRITER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvale::testing {

// Every member stored, or deflated.
std::vector<uint8_t> MakeZip(const std::map<std::string, std::string>& files, bool deflate);

}  // namespace quorvale::testing

#endif  // TESTS_SUPPORT_ZIP_WRITER_H_
