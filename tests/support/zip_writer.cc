/*
 * Builds a zip archive in memory from a map of names to texts, with each member either stored or
 * raw-deflated. Put16 and Put32 write little-endian fields. Members go out in the map's name
 * order: each local header and its data are appended to `zip`, while the matching central record,
 * holding that header's offset, builds up in `dir`. After the loop, `dir` is appended, and the end
 * record points at it with the member count.
 */
#include "tests/support/zip_writer.h"

#include <zlib.h>

namespace quorvale::testing {

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

std::vector<uint8_t> Deflate(const std::string& text) {
  z_stream z{};
  // Negative window bits give raw deflate, with no zlib header or trailer, which zip method 8
  // expects.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so that the single Z_FINISH call can finish; total_out then
  // trims it to the real length.
  std::vector<uint8_t> out(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::vector<uint8_t> MakeZip(const std::map<std::string, std::string>& files, bool deflate) {
  std::vector<uint8_t> zip, dir;
  uint16_t count = 0;
  for (const auto& [name, text] : files) {
    std::vector<uint8_t> data =
        deflate ? Deflate(text) : std::vector<uint8_t>(text.begin(), text.end());
    // The CRC-32 covers the uncompressed text, not the stored bytes.
    const uint32_t crc =
        static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
    // This local header's position, which the central record repeats so a reader can find the
    // member.
    const uint32_t offset = zip.size();
    Put32(zip, 0x04034b50);
    // Version needed is 20, flags are 0, and the method is 8 (deflate) or 0 (stored).
    Put16(zip, 20);
    Put16(zip, 0);
    Put16(zip, deflate ? 8 : 0);
    Put32(zip, 0);  // time and date
    Put32(zip, crc);
    Put32(zip, data.size());
    Put32(zip, text.size());
    Put16(zip, name.size());
    Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    // The central record repeats the method, CRC and sizes, then writes zero extra, comment, disk,
    // internal and external attribute fields.
    Put32(dir, 0x02014b50);
    Put16(dir, 20);
    Put16(dir, 20);
    Put16(dir, 0);
    Put16(dir, deflate ? 8 : 0);
    Put32(dir, 0);
    Put32(dir, crc);
    Put32(dir, data.size());
    Put32(dir, text.size());
    Put16(dir, name.size());
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put32(dir, 0);
    Put32(dir, offset);
    dir.insert(dir.end(), name.begin(), name.end());
    ++count;
  }
  // The central directory starts right after the last member's data.
  const uint32_t dir_offset = zip.size();
  zip.insert(zip.end(), dir.begin(), dir.end());
  Put32(zip, 0x06054b50);
  // Disk numbers are 0, the count is given twice (this disk and total), and the archive comment
  // length is 0.
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, count);
  Put16(zip, count);
  Put32(zip, dir.size());
  Put32(zip, dir_offset);
  Put16(zip, 0);
  return zip;
}

}  // namespace quorvale::testing
