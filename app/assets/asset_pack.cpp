#include "app/assets/asset_pack.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace zorvik::assets {
namespace {

constexpr std::string_view kConfiguredPolicy =
    "default-src 'self'; "
    "img-src 'self' https: data:; "
    "style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc: http://ipc.localhost https: wss: ws:; "
    "media-src 'self' blob: mediastream: https:";

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Pictures and fonts are compressed already: a quick pass is as good as the
// slowest. Text gets the best quality.
bool is_precompressed(std::string_view bytes) {
  auto type = content_type_for(bytes, "");
  return type != "application/octet-stream";
}

std::expected<std::string, std::string> compress(std::string_view bytes) {
  const bool binary = is_precompressed(bytes);
  const int quality = binary ? 5 : BROTLI_MAX_QUALITY;
  const int lgwin = 22;
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, lgwin, binary ? BROTLI_MODE_GENERIC : BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::unexpected(std::string("Brotli compression failed"));
  out.resize(size);
  return out;
}

std::string check_key(std::string_view key) {
  if (key.empty() || key.front() != '/') return "key without a leading \"/\": " + std::string(key);
  if (key.find('\\') != std::string_view::npos) return "key with a backslash: " + std::string(key);
  if (key.ends_with('/') || key.find("//") != std::string_view::npos) return "key with an empty segment: " + std::string(key);
  return {};
}

// A C++ string literal of arbitrary bytes (octal escapes never run into the
// following character).
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::vector<AssetEntry> Pack::table_entries() const {
  std::vector<AssetEntry> entries;
  entries.reserve(files.size());
  for (const auto& f : files) entries.push_back({f.key, f.offset, f.stored_size, f.size});
  return entries;
}

std::string_view configured_policy() { return kConfiguredPolicy; }

std::string script_hash_source(std::string_view bytes) { return "'sha256-" + base64(sha256(bytes)) + "'"; }

std::string content_security_policy(std::span<const std::string> script_hashes) {
  std::string policy(kConfiguredPolicy);
  policy += "; script-src 'self'";
  for (const auto& h : script_hashes) {
    policy += ' ';
    policy += h;
  }
  return policy;
}

bool is_script_key(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

std::expected<Pack, std::string> build_pack(std::vector<PackInput> files) {
  std::sort(files.begin(), files.end(), [](const PackInput& a, const PackInput& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto why = check_key(files[i].key); !why.empty()) return std::unexpected(why);
    if (i > 0 && files[i].key == files[i - 1].key) return std::unexpected("duplicate key: " + files[i].key);
    if (files[i].bytes.size() >= (std::uint64_t{1} << 32)) return std::unexpected("file too large: " + files[i].key);
  }

  // One stream per distinct content; the first key of a content compresses it.
  std::map<std::string, std::size_t> stream_of_digest;
  std::vector<std::size_t> stream_of_file(files.size());
  std::vector<std::size_t> first_file_of_stream;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [it, fresh] = stream_of_digest.try_emplace(sha256(files[i].bytes), first_file_of_stream.size());
    if (fresh) first_file_of_stream.push_back(i);
    stream_of_file[i] = it->second;
  }

  std::vector<std::expected<std::string, std::string>> streams(first_file_of_stream.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t s; (s = next.fetch_add(1)) < streams.size();)
      streams[s] = compress(files[first_file_of_stream[s]].bytes);
  };
  {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < n; ++t) workers.emplace_back(work);
  }

  Pack pack;
  std::vector<std::uint64_t> offsets(streams.size());
  for (std::size_t s = 0; s < streams.size(); ++s) {
    if (!streams[s]) return std::unexpected(streams[s].error() + ": " + files[first_file_of_stream[s]].key);
    if (streams[s]->size() >= (std::uint64_t{1} << 32))
      return std::unexpected("stream too large: " + files[first_file_of_stream[s]].key);
    offsets[s] = pack.blob.size();
    pack.blob += *streams[s];
  }
  pack.stream_count = streams.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto s = stream_of_file[i];
    pack.files.push_back({files[i].key, offsets[s], static_cast<std::uint32_t>(streams[s]->size()),
                          static_cast<std::uint32_t>(files[i].bytes.size())});
    if (is_script_key(files[i].key)) pack.script_hashes.push_back(script_hash_source(files[i].bytes));
  }
  pack.content_security_policy = content_security_policy(pack.script_hashes);
  return pack;
}

std::expected<std::vector<PackInput>, std::string> read_manifest(const std::filesystem::path& manifest) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) return std::unexpected("cannot read the manifest " + manifest.string());
  std::vector<PackInput> files;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty()) continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos)
      return std::unexpected(manifest.string() + ":" + std::to_string(number) + ": expected key<TAB>file");
    std::filesystem::path file = line.substr(tab + 1);
    std::ifstream f(file, std::ios::binary);
    if (!f) return std::unexpected("missing file " + file.string() + " (for " + line.substr(0, tab) + ")");
    std::ostringstream bytes;
    bytes << f.rdbuf();
    files.push_back({line.substr(0, tab), std::move(bytes).str()});
  }
  return files;
}

std::string render_index_source(const Pack& pack, const std::filesystem::path& blob_path) {
  std::string incbin_path;
  for (char c : blob_path.string()) {
    if (c == '"' || c == '\\') incbin_path += '\\';
    incbin_path += c;
  }
  // ELF keeps the blob in a section of its own, hidden from other modules;
  // PE/COFF (the Windows build) has neither the section stack nor hidden
  // symbols: its read-only data section, and back to the code section, where
  // the compiler's own output is when a file-level asm block is emitted.
  auto blob_lines = [&](bool hidden) {
    std::string text = ".balign 16\n";
    for (const char* symbol : {"zorvik_asset_blob", "zorvik_asset_blob_end"}) {
      text += std::string(".global ") + symbol + "\n";
      if (hidden) text += std::string(".hidden ") + symbol + "\n";
      text += std::string(symbol) + ":\n";
      text += symbol == std::string_view("zorvik_asset_blob") ? ".incbin \"" + incbin_path + "\"\n" : ".byte 0\n";
    }
    return text;
  };
  const std::string elf_assembly = ".pushsection .rodata.zorvik_assets,\"a\",@progbits\n" +
                                   blob_lines(true) +
                                   ".popsection\n";
  const std::string coff_assembly = ".section .rdata$zorvik_assets,\"dr\"\n" + blob_lines(false) + ".text\n";

  std::string out;
  out += "// Generated by zorvik-asset-pack from the ui folder. Do not edit.\n";
  out += "#include <array>\n#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
  out += "#include \"app/assets/asset_table.h\"\n\n";
  out += "#ifdef _WIN32\nasm(" + cpp_literal(coff_assembly) + ");\n#else\nasm(" + cpp_literal(elf_assembly) +
         ");\n#endif\n\n";
  out += "extern \"C\" const std::uint8_t zorvik_asset_blob[];\n";
  out += "extern \"C\" const std::uint8_t zorvik_asset_blob_end[];\n\n";
  out += "namespace zorvik::assets {\nnamespace {\n\n";
  out += "using namespace std::string_view_literals;\n\n";
  out += "// " + std::to_string(pack.files.size()) + " keys, " + std::to_string(pack.stream_count) +
         " distinct streams, " + std::to_string(pack.blob.size()) + " stored bytes.\n";
  out += "constexpr std::array<AssetEntry, " + std::to_string(pack.files.size()) + "> kEntries{{\n";
  for (const auto& f : pack.files)
    out += "    {" + cpp_literal(f.key) + "sv, " + std::to_string(f.offset) + "u, " + std::to_string(f.stored_size) +
           "u, " + std::to_string(f.size) + "u},\n";
  out += "}};\n\n";
  out += "constexpr std::array<std::string_view, " + std::to_string(pack.script_hashes.size()) + "> kScriptHashes{{\n";
  for (const auto& h : pack.script_hashes) out += "    " + cpp_literal(h) + "sv,\n";
  out += "}};\n\n";
  out += "constexpr std::string_view kContentSecurityPolicy = " + cpp_literal(pack.content_security_policy) + "sv;\n\n";
  out += "}  // namespace\n\n";
  out += "const AssetTable& embedded_assets() {\n";
  out += "  static const AssetTable table(kEntries, std::span<const std::uint8_t>(zorvik_asset_blob, "
         "static_cast<std::size_t>(zorvik_asset_blob_end - zorvik_asset_blob)), kContentSecurityPolicy);\n";
  out += "  return table;\n}\n\n";
  out += "std::span<const std::string_view> embedded_script_hashes() { return kScriptHashes; }\n\n";
  out += "std::optional<AssetResponse> lookup_asset(std::string_view request_path) {\n";
  out += "  return embedded_assets().respond(request_path);\n}\n\n";
  out += "}  // namespace zorvik::assets\n";
  return out;
}

}  // namespace zorvik::assets
