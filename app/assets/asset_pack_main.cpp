// zorvik-asset-pack: builds the page table from a manifest of ui files.
//   zorvik-asset-pack --manifest FILE [--manifest FILE...] --blob OUT.bin --index OUT.cpp
// The blob holds the Brotli streams; the index is a C++ source that links the
// blob in with `.incbin`. Outputs are rewritten only when their bytes change.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/asset_pack.h"

namespace {

bool write_if_changed(const std::filesystem::path& path, const std::string& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == bytes) return true;
    }
  }
  auto temp = path;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "zorvik-asset-pack: %s\n", message.c_str());
  if (message.find("node_modules") != std::string::npos)
    std::fprintf(stderr,
                 "zorvik-asset-pack: the page libraries and fonts come from ui/node_modules: "
                 "run scripts/setup (it runs `npm ci` in ui/) and build again\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> manifests;
  std::filesystem::path blob, index;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--manifest") manifests.emplace_back(argv[i + 1]);
    else if (flag == "--blob") blob = argv[i + 1];
    else if (flag == "--index") index = argv[i + 1];
    else return fail("unknown option " + std::string(flag));
  }
  if (manifests.empty() || blob.empty() || index.empty())
    return fail("usage: zorvik-asset-pack --manifest FILE --blob OUT.bin --index OUT.cpp");

  std::vector<zorvik::assets::PackInput> files;
  for (const auto& manifest : manifests) {
    auto listed = zorvik::assets::read_manifest(manifest);
    if (!listed) return fail(listed.error());
    for (auto& f : *listed) files.push_back(std::move(f));
  }
  auto pack = zorvik::assets::build_pack(std::move(files));
  if (!pack) return fail(pack.error());
  if (!write_if_changed(blob, pack->blob)) return fail("cannot write " + blob.string());
  auto absolute_blob = std::filesystem::absolute(blob);
  if (!write_if_changed(index, zorvik::assets::render_index_source(*pack, absolute_blob)))
    return fail("cannot write " + index.string());
  std::printf("zorvik-asset-pack: %zu keys, %zu streams, %zu stored bytes, %zu script hashes\n", pack->files.size(),
              pack->stream_count, pack->blob.size(), pack->script_hashes.size());
  return 0;
}
