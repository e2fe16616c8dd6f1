// Writes the seed archives of fuzz.ui_archive with the real archive writer:
//   fuzz_ui_archive_seeds <corpus folder>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/ui_archive_writer.h"

namespace {

// Copies each char of the text as one byte, so the Chinese text in these seeds keeps its UTF-8
// encoding byte for byte.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool Write(const std::string& folder,
           const std::string& name,
           const std::vector<quorvale::UiArchiveEntry>& entries) {
  std::string error;
  std::optional<std::vector<uint8_t>> archive = quorvale::WriteUiArchive(entries, &error);
  // A refused entry list prints its seed name with the writer's error and writes no file.
  if (!archive) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(archive->data()), archive->size());
  // False if the file could not be opened or not every byte was written.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    // Exit code 2 marks wrong usage, 1 any seed not written, 0 all three written.
    return 2;
  }
  const std::string folder = argv[1];
  std::string repeated;
  // Forty near-identical rows, one text much larger than the other entries.
  for (int i = 0; i < 40; ++i)
    repeated += "<div class=\"row\">第" + std::to_string(i) + "行</div>\n";
  bool ok = Write(folder, "one_item", {{"index.htm", Bytes("<html>你好</html>")}});
  // With &= a failed seed still lets the later ones be written.
  ok &= Write(folder, "tree",
              {{"index.htm", Bytes("<html><script src=\"js/main.js\"></script></html>")},
               {"js/main.js", Bytes("export const a = 1;\n")},
               {"css/Main.CSS", Bytes("body { color: red }\n")},
               {"sub/a/b.txt", Bytes(repeated)},
               {"图片/图标.png", Bytes("\x89PNG\r\n\x1a\n....")}});
  ok &= Write(folder, "compressed", {{"big.htm", Bytes(repeated + repeated)}});
  return ok ? 0 : 1;
}
