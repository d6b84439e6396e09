// embed-assets: compiles a built page folder into the program.
//
//   tandrel-embed-assets DIST_DIR OUT.cpp [FUNCTION]
//
// DIST_DIR must hold exactly index.html and, under assets/, one .js and one
// .css file that index.html refers to; anything else (another file, a
// folder, a link) is refused, so nothing stray ships by accident. Each file
// is compressed with Brotli (quality 11, window 22) and written as a
// constant array, with a table for the run-time lookup
// (src/shell/embedded_assets.hpp). FUNCTION names the table's accessor in
// tandrel::shell::assets (default embedded_table).
//
// OUT.cpp starts with a digest of the inputs: when it already matches, the
// file is left alone (no compression, no rebuild of what depends on it).
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxFileSize = 64u << 20;

struct PageFile {
  std::string url_path;  // "/index.html"
  std::string mime;
  std::string bytes;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "embed-assets: %s\n", message.c_str());
  std::exit(1);
}

bool safe_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string read_regular_file(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) die(file.string() + " is not a regular file");
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxFileSize) die(file.string() + " is missing or too large");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) die("cannot read " + file.string());
  return bytes;
}

// The three page files, checked for exactly the expected shape.
std::vector<PageFile> collect(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dist, ec))) die(dist.string() + " is not a folder");

  std::optional<std::string> js, css;
  bool has_index = false, has_assets = false;
  for (const auto& entry : fs::directory_iterator(dist, ec)) {
    const std::string name = entry.path().filename().string();
    const auto status = fs::symlink_status(entry.path(), ec);
    if (name == "index.html" && fs::is_regular_file(status)) {
      has_index = true;
    } else if (name == "assets" && fs::is_directory(status)) {
      has_assets = true;
    } else {
      die("unexpected entry in the page folder: " + name);
    }
  }
  if (ec) die("cannot list " + dist.string() + ": " + ec.message());
  if (!has_index) die("the page folder has no index.html");
  if (!has_assets) die("the page folder has no assets/ folder");

  for (const auto& entry : fs::directory_iterator(dist / "assets", ec)) {
    const std::string name = entry.path().filename().string();
    const auto status = fs::symlink_status(entry.path(), ec);
    const bool is_js = name.ends_with(".js"), is_css = name.ends_with(".css");
    if (!fs::is_regular_file(status) || !safe_name(name) || !(is_js || is_css)) {
      die("unexpected entry in assets/: " + name);
    }
    auto& slot = is_js ? js : css;
    if (slot) die("more than one " + fs::path(name).extension().string() + " file in assets/");
    slot = name;
  }
  if (ec) die("cannot list assets/: " + ec.message());
  if (!js) die("assets/ has no .js file");
  if (!css) die("assets/ has no .css file");

  std::vector<PageFile> files;
  files.push_back(
      {"/index.html", "text/html; charset=utf-8", read_regular_file(dist / "index.html")});
  for (const auto& name : {*js, *css}) {
    const std::string url = "/assets/" + name;
    if (files.front().bytes.find(url) == std::string::npos) {
      die("index.html does not refer to " + url);
    }
    files.push_back({url, name.ends_with(".js") ? "text/javascript" : "text/css",
                     read_regular_file(dist / "assets" / name)});
  }
  return files;
}

// FNV-1a over names and contents: enough to notice a changed input.
std::string digest(const std::vector<PageFile>& files, const std::string& function) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](const std::string& s) {
    for (const unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;
  };
  mix(function);
  for (const auto& f : files) {
    mix(f.url_path);
    mix(f.mime);
    mix(f.bytes);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("compression failed");
  }
  out.resize(size);
  return out;
}

std::string emit(const std::vector<PageFile>& files, const std::string& function,
                 const std::string& header_line) {
  std::string out = header_line;
  out +=
      "// Generated by tandrel-embed-assets from the built page; do not edit.\n"
      "#include \"shell/embedded_assets.hpp\"\n\n"
      "namespace tandrel::shell::assets {\nnamespace {\n\n";
  char hex[8];
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string packed = compress(files[i].bytes);
    out += "const unsigned char kFile" + std::to_string(i) + "[] = {";
    for (std::size_t j = 0; j < packed.size(); ++j) {
      if (j % 16 == 0) out += "\n   ";
      std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(packed[j]));
      out += hex;
    }
    out += "\n};\n\n";
  }
  out += "const EmbeddedAsset kRows[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string n = std::to_string(i);
    out += "    {\"" + files[i].url_path + "\", \"" + files[i].mime + "\", kFile" + n +
           ", sizeof kFile" + n + ", " + std::to_string(files[i].bytes.size()) + "u},\n";
  }
  out += "};\n\n}  // namespace\n\nstd::span<const EmbeddedAsset> " + function +
         "() { return kRows; }\n\n}  // namespace tandrel::shell::assets\n";
  return out;
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line + "\n";
}

bool valid_identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: tandrel-embed-assets DIST_DIR OUT.cpp [FUNCTION]\n", stderr);
    return 2;
  }
  const fs::path dist = argv[1], out = argv[2];
  const std::string function = argc == 4 ? argv[3] : "embedded_table";
  if (!valid_identifier(function)) die("not a C++ name: " + function);

  const auto files = collect(dist);
  const std::string header_line = "// inputs " + digest(files, function) + "\n";
  if (first_line(out) == header_line) return 0;

  const std::string text = emit(files, function, header_line);
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) die("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  if (ec) die("cannot write " + out.string() + ": " + ec.message());
  return 0;
}
