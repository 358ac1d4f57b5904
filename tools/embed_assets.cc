// telvo-embed-assets: run at build time. Turns the app pages, a few raw files
// and the scripts the shell injects into its app pages into one C++ source:
//
//   telvo-embed-assets OUT.cc [--page /path=file]... [--blob name=file]...
//                             [--script-hash file]...
//
// Pages are stored Brotli-compressed (quality 11), blobs as they are. Each
// --script-hash file contributes "'sha256-<base64 digest>'" to the script-src
// list of every app page. OUT.cc is rewritten only when its text changes, so
// an unchanged input set does not rebuild the library.

#include <brotli/encode.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kProgram = "telvo-embed-assets";

struct NamedFile {
  std::string name;  // page path or blob name
  std::string file;
};

struct Options {
  std::string output;
  std::vector<NamedFile> pages;
  std::vector<NamedFile> blobs;
  std::vector<std::string> script_hash_files;
};

void print_usage() {
  std::cerr << "usage: " << kProgram
            << " OUT.cc [--page /path=file]... [--blob name=file]... [--script-hash file]...\n";
}

std::optional<NamedFile> split_pair(std::string_view arg) {
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == arg.size()) return std::nullopt;
  return NamedFile{std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

bool valid_blob_name(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return !name.empty();
}

std::optional<Options> parse_options(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options options;
  options.output = argv[1];
  std::set<std::string> page_paths;
  std::set<std::string> blob_names;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << kProgram << ": " << flag << " needs a value\n";
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (flag == "--page") {
      auto pair = split_pair(value);
      if (!pair || pair->name.front() != '/') {
        std::cerr << kProgram << ": --page wants /path=file, got \"" << value << "\"\n";
        return std::nullopt;
      }
      if (!page_paths.insert(pair->name).second) {
        std::cerr << kProgram << ": page " << pair->name << " given twice\n";
        return std::nullopt;
      }
      options.pages.push_back(std::move(*pair));
    } else if (flag == "--blob") {
      auto pair = split_pair(value);
      if (!pair || !valid_blob_name(pair->name)) {
        std::cerr << kProgram << ": --blob wants name=file, got \"" << value << "\"\n";
        return std::nullopt;
      }
      if (!blob_names.insert(pair->name).second) {
        std::cerr << kProgram << ": blob " << pair->name << " given twice\n";
        return std::nullopt;
      }
      options.blobs.push_back(std::move(*pair));
    } else if (flag == "--script-hash") {
      options.script_hash_files.emplace_back(value);
    } else {
      std::cerr << kProgram << ": unknown option " << flag << "\n";
      return std::nullopt;
    }
  }
  return options;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::optional<std::string> brotli_compress(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // 0 means "unknown" for tiny or huge inputs
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// "'sha256-<standard base64 of the SHA-256 digest>'", the policy source form.
std::string script_hash_source(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal for text; anything outside printable ASCII, the quote
// and the backslash are written as three-digit octal escapes.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  out.push_back('"');
  return out;
}

void write_array(std::ostringstream& out, std::string_view name, std::string_view data) {
  out << "const unsigned char " << name << "[] = {";
  if (data.empty()) {
    out << "0};\n\n";
    return;
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char byte[6];
    std::snprintf(byte, sizeof byte, " 0x%02x", static_cast<unsigned char>(data[i]));
    out << byte << ',';
  }
  out << "\n};\n\n";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> generate(const Options& options) {
  std::ostringstream out;
  out << "// Generated by telvo-embed-assets; do not edit.\n"
         "#include <cstddef>\n"
         "#include <string_view>\n\n"
         "#include \"manifest/app_context.h\"\n\n"
         "namespace telvo::manifest {\n"
         "namespace {\n\n"
         "std::string_view bytes(const unsigned char* data, std::size_t size) {\n"
         "  return std::string_view(reinterpret_cast<const char*>(data), size);\n"
         "}\n\n";

  std::vector<std::size_t> page_sizes;
  for (std::size_t i = 0; i < options.pages.size(); ++i) {
    const auto& page = options.pages[i];
    const auto content = read_file(page.file);
    if (!content) {
      std::cerr << kProgram << ": cannot read " << page.file << "\n";
      return std::nullopt;
    }
    const auto compressed = brotli_compress(*content);
    if (!compressed) {
      std::cerr << kProgram << ": Brotli compression of " << page.file << " failed\n";
      return std::nullopt;
    }
    out << "// " << page.name << ": " << content->size() << " bytes, " << compressed->size()
        << " compressed\n";
    write_array(out, "kPage" + std::to_string(i), *compressed);
    page_sizes.push_back(compressed->size());
  }

  std::vector<std::size_t> blob_sizes;
  for (std::size_t i = 0; i < options.blobs.size(); ++i) {
    const auto& blob = options.blobs[i];
    const auto content = read_file(blob.file);
    if (!content) {
      std::cerr << kProgram << ": cannot read " << blob.file << "\n";
      return std::nullopt;
    }
    out << "// blob " << blob.name << ": " << content->size() << " bytes\n";
    write_array(out, "kBlob" + std::to_string(i), *content);
    blob_sizes.push_back(content->size());
  }

  std::vector<std::string> hashes;
  for (const auto& file : options.script_hash_files) {
    const auto content = read_file(file);
    if (!content) {
      std::cerr << kProgram << ": cannot read " << file << "\n";
      return std::nullopt;
    }
    hashes.push_back(script_hash_source(*content));
  }

  out << "}  // namespace\n\n"
         "const AppAssetTable& embedded_asset_table() {\n"
         "  static const AppAssetTable table{\n"
         "      // pages\n"
         "      {\n";
  for (std::size_t i = 0; i < options.pages.size(); ++i) {
    out << "          {" << cpp_literal(options.pages[i].name) << ", bytes(kPage" << i << ", "
        << page_sizes[i] << ")},\n";
  }
  out << "      },\n"
         "      // script hashes of every app page\n"
         "      {\n";
  for (const auto& hash : hashes) out << "          " << cpp_literal(hash) << ",\n";
  out << "      },\n"
         "      // script hashes of single HTML pages (none of ours has inline script)\n"
         "      {\n";
  for (const auto& page : options.pages) {
    if (ends_with(page.name, ".html")) out << "          {" << cpp_literal(page.name) << ", {}},\n";
  }
  out << "      },\n"
         "  };\n"
         "  return table;\n"
         "}\n\n"
         "std::string_view embedded_blob(std::string_view name) {\n";
  for (std::size_t i = 0; i < options.blobs.size(); ++i) {
    out << "  if (name == " << cpp_literal(options.blobs[i].name) << ") return bytes(kBlob" << i
        << ", " << blob_sizes[i] << ");\n";
  }
  if (options.blobs.empty()) out << "  static_cast<void>(name);\n";
  out << "  return {};\n"
         "}\n\n"
         "}  // namespace telvo::manifest\n";
  return out.str();
}

// Replaces OUT only when the text differs, through a temporary file and a
// rename so a reader never sees half a file.
bool write_if_changed(const std::string& path, const std::string& text) {
  if (const auto old = read_file(path); old && *old == text) return true;
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    print_usage();
    return 2;
  }
  if (sodium_init() < 0) {
    std::cerr << kProgram << ": libsodium failed to initialise\n";
    return 1;
  }
  const auto text = generate(*options);
  if (!text) return 1;
  if (!write_if_changed(options->output, *text)) {
    std::cerr << kProgram << ": cannot write " << options->output << "\n";
    return 1;
  }
  return 0;
}
