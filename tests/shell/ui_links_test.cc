// Every file that a UI document imports or opens must be in the built archive.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "gtest/gtest.h"
#include "shell/app_resource.h"
#include "shell/embedded_ui_archive.h"

namespace quorvale {

extern const unsigned char kTestUiFixtureArchive[];
extern const size_t kTestUiFixtureArchiveSize;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
}

std::string StripComments(const std::string& text, bool html) {
  std::string out = std::regex_replace(text, std::regex(R"re(/\*[\s\S]*?\*/)re"), " ");
  out = std::regex_replace(out, std::regex(R"re((^|\n)[ \t]*//[^\n]*)re"), "$1");
  if (html)
    out = std::regex_replace(out, std::regex(R"re(<!--[\s\S]*?-->)re"), " ");
  return out;
}

void Collect(const std::string& text, const std::regex& pattern, std::vector<std::string>* out) {
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    for (size_t group = 1; group < it->size(); ++group) {
      if ((*it)[group].matched) {
        out->push_back((*it)[group].str());
        break;
      }
    }
  }
}

struct Reference {
  std::string text;
  bool module_specifier;  // a bare name here is resolved by an import map, not a path
};

// What a document names: src/href attributes, import and export-from statements, dynamic
// imports, url() in style sheets, documents opened by name, and import-map targets.
std::vector<Reference> References(const std::string& name, const std::string& content) {
  const std::string ext = Extension(name);
  const bool html = ext == "htm" || ext == "html";
  const bool script = ext == "js" || ext == "mjs";
  const bool css = ext == "css";
  std::vector<Reference> refs;
  if (!html && !script && !css)
    return refs;
  const std::string text = StripComments(content, html);
  std::vector<std::string> found;
  if (html) {
    Collect(text,
            std::regex(R"re(\s(?:src|href)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))re",
                       std::regex::icase),
            &found);
    const std::regex import_map(
        R"re(<script[^>]*type\s*=\s*["']?importmap["']?[^>]*>([\s\S]*?)</script>)re",
        std::regex::icase);
    for (std::sregex_iterator it(text.begin(), text.end(), import_map), end; it != end; ++it) {
      const std::string map = (*it)[1].str();
      Collect(map, std::regex(R"re(:\s*"((?:\.\.?/|/|this://app/)[^"]*)")re"), &found);
    }
  }
  for (std::string& f : found)
    refs.push_back({f, false});
  found.clear();
  if (html || script) {
    Collect(text,
            std::regex(R"re(\b(?:import|export)\s[^;'"`]*?\bfrom\s*(?:"([^"]+)"|'([^']+)'))re"),
            &found);
    Collect(text, std::regex(R"re(\bimport\s*(?:"([^"]+)"|'([^']+)'))re"), &found);
    Collect(text, std::regex(R"re(\bimport\s*\(\s*(?:"([^"]+)"|'([^']+)')\s*\))re"), &found);
    for (std::string& f : found)
      refs.push_back({f, true});
    found.clear();
    Collect(text, std::regex(R"re((?:"([^"\s]+\.html?)"|'([^'\s]+\.html?)'))re", std::regex::icase),
            &found);
  }
  if (html || css)
    Collect(text, std::regex(R"re(url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\))re"), &found);
  for (std::string& f : found)
    refs.push_back({f, false});
  return refs;
}

// The archive path a reference names, or none when it is not ours to check (another
// scheme, a fragment, a bare module name, a computed text).
std::optional<std::string> Resolve(const std::string& document, const Reference& ref) {
  std::string target = ref.text;
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.find("${") != std::string::npos || target.starts_with("//"))
    return std::nullopt;
  if (target.starts_with(kAppBaseUrl))
    return NormaliseArchivePath(target.substr(kAppBaseUrl.size()));
  if (std::regex_search(target, std::regex(R"re(^[A-Za-z][A-Za-z0-9+.-]*:)re")))
    return std::nullopt;
  if (ref.module_specifier && !target.starts_with("./") && !target.starts_with("../") &&
      !target.starts_with("/"))
    return std::nullopt;
  if (target.starts_with("/"))
    return NormaliseArchivePath(target.substr(1));
  const size_t slash = document.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : document.substr(0, slash + 1);
  return NormaliseArchivePath(folder + target);
}

std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::is_directory(root))
    return names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative.starts_with('.') || relative.find("/.") != std::string::npos) {
      if (it->is_directory())
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      names.push_back(relative);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "<document>: <reference>" for every reference that the archive does not hold.
std::vector<std::string> MissingLinks(const fs::path& root, UiArchive& archive) {
  std::vector<std::string> missing;
  for (const std::string& name : FilesBelow(root)) {
    std::set<std::string> seen;
    for (const Reference& ref : References(name, ReadFile(root / name))) {
      const std::optional<std::string> path = Resolve(name, ref);
      const std::string line = name + ": " + ref.text;
      if (path && archive.Find(*path) == 0 && seen.insert(line).second)
        missing.push_back(line);
    }
  }
  return missing;
}

// Every file of the folder is in the archive, byte for byte; nothing else is.
void ExpectArchiveHoldsFolder(const fs::path& root, UiArchive& archive) {
  const std::vector<std::string> names = FilesBelow(root);
  EXPECT_EQ(archive.item_count(), static_cast<int>(names.size()))
      << "the built archive is older than " << root << ": rebuild";
  for (const std::string& name : names) {
    std::optional<std::span<const uint8_t>> bytes = archive.Get(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), ReadFile(root / name)) << name;
  }
}

fs::path SourceDir() {
  const char* dir = std::getenv("QUORVALE_SOURCE_DIR");
  return fs::path(dir ? dir : QUORVALE_TEST_SOURCE_DIR);
}

TEST(UiLinksTest, FixtureShowsThatTheCheckFindsMissingLinks) {
  std::unique_ptr<UiArchive> archive =
      UiArchive::Open(std::span<const uint8_t>(kTestUiFixtureArchive, kTestUiFixtureArchiveSize));
  ASSERT_TRUE(archive);
  const fs::path root = SourceDir() / "tests/shell/ui_fixture";
  ExpectArchiveHoldsFolder(root, *archive);
  EXPECT_EQ(archive->Find(".hidden-note"), 0);
  // The packer stored the picture as it is and compressed the repetitive script.
  const int picture = archive->Find("images/Dot.PNG");
  ASSERT_NE(picture, 0);
  EXPECT_EQ(archive->item(picture).unpacked_size, 0u);
  const int script = archive->Find("js/util.js");
  ASSERT_NE(script, 0);
  EXPECT_NE(archive->item(script).unpacked_size, 0u);

  const std::vector<std::string> expected = {
      "index.htm: missing.png",    "index.htm: ./js/absent.js",     "js/app.js: ./lazy.js",
      "js/app.js: ../nowhere.htm", "sub/page.htm: ../css/none.css",
  };
  EXPECT_EQ(MissingLinks(root, *archive), expected);
}

TEST(UiLinksTest, EveryDocumentOfTheUiFindsWhatItNames) {
  ASSERT_TRUE(OpenAppArchive());
  UiArchive* archive = AppArchive();
  ASSERT_TRUE(archive);
  const fs::path root = SourceDir() / "ui";
  ExpectArchiveHoldsFolder(root, *archive);
  EXPECT_EQ(MissingLinks(root, *archive), std::vector<std::string>());
  // And the engine's entry point serves each of them.
  for (const std::string& name : FilesBelow(root)) {
    const std::optional<AppResource> resource = LoadAppResource(std::string(kAppBaseUrl) + name);
    ASSERT_TRUE(resource) << name;
    EXPECT_EQ(resource->mime_type, MimeTypeForPath(name));
  }
}

}  // namespace
}  // namespace quorvale
