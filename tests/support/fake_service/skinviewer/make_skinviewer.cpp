// zorvik-skinviewer-files --species ui/skin3d-species.js --out DIR
// Writes the skin viewer's files for every species of the pages' table, as
// the development service serves them: a small low-poly dinosaur of the
// species' body plan as binary glTF (body, head and tail nodes, eyes of their
// own material, an idle sway), adult pattern masks in the preview's region
// colours, teeth/mouth/claws masks (PNG), and normal and RAC maps (WebP,
// through cwebp). The model is made in the species' own units, so that with
// the table's scale and position it stands on the preview's stage.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "tests/support/fake_service/skinviewer/species_table.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zorvik::fake::skinviewer::SpeciesFiles;

// Builds everything in memory from formulas and writes it out species by species. A species name
// selects a `Plan` of ellipsoids, `add_part` turns these into meshes, and `GlbWriter` packs the
// meshes and the idle animation into one binary file. The pictures are colour functions of (u, v)
// that `png` samples and encodes, written directly or converted by `write_webp`. Model and
// pictures meet in the texture layout: the places `model` hands out must fall in the bands that
// `pattern_picture` and `mouth_mask_picture` paint, so a change to one side needs the same change
// on the other.
constexpr double kPi = 3.14159265358979323846;

// ---- pictures

struct Rgba {
  uint8_t r, g, b, a = 255;
};

// PNG stores its integers with the high byte first, the reverse of the order `GlbWriter::finish`
// needs, so the two writers can't be shared.
void put_u32be(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

// The length counts the data alone, while the checksum covers the type and the data. `type` must
// have four characters, since four bytes are read from it whatever its length.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32be(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32be(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// `colour` is asked at pixel centres, so u and v stay strictly between 0 and 1: at width 128 the
// first u is 0.5 / 128, about 0.004, and the last about 0.996.
std::string png(int width, int height, const std::function<Rgba(double, double)>& colour) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with its filter type; 0 means the bytes follow unfiltered.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const Rgba c = colour((x + 0.5) / width, (y + 0.5) / height);
      raw += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b), static_cast<char>(c.a)};
    }
  }
  // `compressBound` gives the worst case to allocate. `compress2` then overwrites `size` with the
  // length really used, and the string is cut to that.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(size);
  std::string head;
  put_u32be(head, width);
  put_u32be(head, height);
  // Eight bits per channel and colour type 6, which is RGBA, so `raw` must hold four bytes per
  // pixel. The zeros are the standard compression and filter methods and no interlacing.
  head += {8, 6, 0, 0, 0};
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", head);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

// The preview's region reference colours (sRGB, 8 bits).
constexpr Rgba kDisplay{255, 0, 0}, kBelly{0, 255, 0}, kFlank{0, 1, 245}, kBody{0, 255, 241}, kMarkings{255, 0, 255},
    kDetail{255, 255, 0};

// The result lies in [0, 1) for negative input too, because `floor` rounds down: -0.25 gives 0.75.
double fract(double v) { return v - std::floor(v); }

// Whether (u, v) lies on a marking of pattern `k`; `seed` varies the species.
bool marking(int k, double u, double v, double seed) {
  // Five shapes exist, so pattern 5 uses the shape of pattern 0 again.
  switch (k % 5) {
    // Bands across the body: with seed 0 there are 12 along u, and 30 percent of the width of each
    // is marked.
    case 0: return fract(u * (12 + seed * 4)) < 0.3;
    case 1: {
      // Offsets from the centre of a grid cell, running from -0.5 to 0.5. The limit 0.08 on the
      // squared distance makes a round spot of about 0.28 cell radius.
      const double cu = fract(u * (9 + seed * 3)) - 0.5, cv = fract(v * 8) - 0.5;
      return cu * cu + cv * cv < 0.08;
    }
    // Adding 0.6 v shifts the band as it goes down the side, which slants it.
    case 2: return fract((u + v * 0.6) * (7 + seed * 3)) < 0.35;
    case 3: return std::sin(u * (21 + seed * 6)) * std::sin(v * 17 + u * 5) > 0.4;
    default: {
      // `tri` falls from 1 to 0 and climbs back within one period, so the line zigzags between v
      // 0.2 and 0.38. With its half width of 0.05 it stays above the flank, which starts at 0.5.
      const double tri = std::fabs(fract(u * (10 + seed * 4)) * 2 - 1);
      return std::fabs(v - (0.2 + tri * 0.18)) < 0.05;
    }
  }
}

// Model texture layout: u runs from the tail's tip (0) to the snout (0.9),
// v from the back (0) to the belly (1); u from 0.9 on is the display colour.
std::string pattern_picture(int k, double seed) {
  // The first test that holds wins, so the order matters: the display strip comes before the bands
  // by height. A point at u 0.5 and v 0.3 gets past the first two tests and is a marking or body
  // colour; at v 0.8 it is belly.
  return png(128, 128, [&](double u, double v) {
    if (u >= 0.9) return kDisplay;
    if (v < 0.07) return kDetail;
    if (v < 0.5) return marking(k, u, v, seed) ? kMarkings : kBody;
    // Pattern 2 alone carries its markings on down over the flank; in the others they end at v
    // 0.5.
    if (v < 0.7) return k == 2 && marking(k, u, v, seed) ? kMarkings : kFlank;
    return kBelly;
  });
}

// One channel per use, so a single picture can serve as the mask for teeth, mouth and claws. The u
// limits stop at 0.9 to keep off the display strip, and v 0.44 divides the teeth from the mouth
// below them.
std::string mouth_mask_picture() {
  return png(64, 64, [](double u, double v) {
    if (v > 0.95) return Rgba{0, 0, 255};                               // claws: the soles
    if (u > 0.84 && u < 0.9 && v > 0.36 && v < 0.44) return Rgba{255, 0, 0};  // teeth
    if (u > 0.82 && u < 0.9 && v > 0.44 && v < 0.56) return Rgba{0, 255, 0};   // mouth
    return Rgba{0, 0, 0};
  });
}

// Scales: a bump per cell, as a tangent-space normal map.
std::string normal_picture() {
  return png(64, 64, [](double u, double v) {
    // Sixteen full waves over the picture; a whole number makes opposite edges meet without a
    // seam.
    const double f = 2 * kPi * 16;
    const double dx = std::cos(u * f) * std::sin(v * f) * 0.35, dy = std::sin(u * f) * std::cos(v * f) * 0.35;
    const double len = std::sqrt(dx * dx + dy * dy + 1);
    // Maps -1..1 onto 0..255. A flat spot with normal (0, 0, 1) becomes 128, 128, 255, the usual
    // neutral colour of a normal map.
    auto code = [](double c) { return static_cast<uint8_t>(std::lround((c * 0.5 + 0.5) * 255)); };
    return Rgba{code(-dx / len), code(-dy / len), code(1 / len)};
  });
}

// Roughness, ambient occlusion in the crevices between the scales, cavity.
std::string rac_picture() {
  return png(64, 64, [](double u, double v) {
    const bool crevice = fract(u * 16) < 0.12 || fract(v * 16) < 0.12;
    const uint8_t ao = crevice ? 170 : 250;
    return Rgba{220, ao, static_cast<uint8_t>(crevice ? 190 : 252)};
  });
}

// ---- the model

struct V3 {
  double x, y, z;
};

// An ellipsoid of the animal. `display` parts take one fixed place in the texture's display strip,
// and `model` leaves them out when it measures the skin. The last two members have defaults, so
// the plans below may stop after the radii or the pitch.
struct Part {
  V3 c, r;             // centre and radii, stage units
  double pitch = 0;    // turned about the side axis (radians, nose down positive)
  bool display = false;
};

// The parts keep stage coordinates throughout, with x to the side, y up and z towards the snout.
// `model` subtracts the pivots from the head, eye and tail points and gives them back as node
// translations, so these parts turn about their joints.
struct Plan {
  std::vector<Part> body, head, tail, eyes;
  V3 head_pivot, tail_pivot;
};

// Scales a two-legged animal from a few measures; `hip` is a height above the ground, and most
// other numbers are fractions of the measures. The centre line of the body lies a little above the
// hip: 1.9 and a height of 0.7 put it at 1.9 + 0.315 = 2.215.
Plan biped(double hip, double len, double w, double h, double head, double neck_rise, double tail, bool crest) {
  Plan p;
  const double back = hip + h * 0.45;
  // The paired parts differ just in the sign of x. The feet have centre height and radius 0.1
  // both, so the soles touch y 0; the legs likewise reach from 0 to 0.9 of the hip height.
  p.body = {{{0, back, 0}, {w, h, len}},
            {{w * 0.55, hip, -len * 0.15}, {w * 0.45, h * 0.8, len * 0.33}},
            {{-w * 0.55, hip, -len * 0.15}, {w * 0.45, h * 0.8, len * 0.33}},
            {{w * 0.6, hip * 0.45, 0}, {w * 0.25, hip * 0.45, w * 0.3}, -0.25},
            {{-w * 0.6, hip * 0.45, 0}, {w * 0.25, hip * 0.45, w * 0.3}, -0.25},
            {{w * 0.6, 0.1, len * 0.15}, {w * 0.3, 0.1, len * 0.28}},
            {{-w * 0.6, 0.1, len * 0.15}, {w * 0.3, 0.1, len * 0.28}},
            {{w * 0.5, back - h * 0.3, len * 0.75}, {w * 0.12, h * 0.35, w * 0.12}, 0.6},
            {{-w * 0.5, back - h * 0.3, len * 0.75}, {w * 0.12, h * 0.35, w * 0.12}, 0.6},
            {{0, back + neck_rise * 0.5, len * 0.95}, {w * 0.55, h * 0.6, len * 0.45}, -0.6}};
  p.head_pivot = {0, back + neck_rise, len * 1.15};
  // Head and eyes are placed from the pivot, so a changed neck moves them together.
  const V3 hp = p.head_pivot;
  p.head = {{{0, hp.y + head * 0.1, hp.z + head * 0.9}, {head * 0.5, head * 0.55, head}},
            {{0, hp.y - head * 0.3, hp.z + head * 0.95}, {head * 0.42, head * 0.22, head * 0.85}}};
  // No pitch, but `display` set: the zero must be given to reach the last member.
  if (crest) p.head.push_back({{0, hp.y + head * 0.62, hp.z + head * 0.7}, {head * 0.1, head * 0.22, head * 0.45}, 0, true});
  p.eyes = {{{head * 0.4, hp.y + head * 0.28, hp.z + head * 1.1}, {head * 0.11, head * 0.11, head * 0.11}},
            {{-head * 0.4, hp.y + head * 0.28, hp.z + head * 1.1}, {head * 0.11, head * 0.11, head * 0.11}}};
  // At 0.8 of the body's half length the pivot lies inside the body, so the root of the tail stays
  // covered while it sways.
  p.tail_pivot = {0, back, -len * 0.8};
  const V3 tp = p.tail_pivot;
  p.tail = {{{0, tp.y + 0.05, tp.z - tail * 0.22}, {w * 0.7, h * 0.65, tail * 0.3}},
            {{0, tp.y - 0.05, tp.z - tail * 0.55}, {w * 0.42, h * 0.4, tail * 0.28}},
            {{0, tp.y - 0.15, tp.z - tail * 0.85}, {w * 0.2, h * 0.2, tail * 0.22}}};
  return p;
}

// The four-legged counterpart of `biped`, with a lower head and no neck part. `frill` and `plates`
// add their parts to the same lists, so the rest of the program needs no special case for them.
Plan quadruped(double hip, double len, double w, double h, double head, double tail, bool frill, bool plates) {
  Plan p;
  const double back = hip + h * 0.4;
  p.body = {{{0, back, 0}, {w, h, len}}};
  // Two signs for the side and two places along the body make the four legs.
  for (double side : {1.0, -1.0})
    for (double along : {0.6, -0.6})
      p.body.push_back({{side * w * 0.6, hip * 0.5, along * len}, {w * 0.3, hip * 0.55, w * 0.32}});
  if (plates)
    for (int i = 0; i < 6; ++i)
      p.body.push_back({{0, back + h * 0.95, len * (0.6 - i * 0.28)}, {0.07, h * 0.45, len * 0.12}, 0, true});
  p.head_pivot = {0, back - h * 0.1, len * 0.95};
  const V3 hp = p.head_pivot;
  p.head = {{{0, hp.y - head * 0.15, hp.z + head * 0.9}, {head * 0.6, head * 0.6, head}}};
  if (frill) {
    // The frill takes the display colour, whereas the horns below it keep the skin pattern; their
    // negative pitch lifts the front ends.
    p.head.push_back({{0, hp.y + head * 0.55, hp.z + head * 0.25}, {head * 1.1, head * 1.0, head * 0.15}, 0.35, true});
    for (double side : {1.0, -1.0})
      p.head.push_back({{side * head * 0.3, hp.y + head * 0.55, hp.z + head * 1.2}, {0.08, 0.08, head * 0.5}, -0.6});
  }
  p.eyes = {{{head * 0.5, hp.y + head * 0.15, hp.z + head * 1.25}, {head * 0.1, head * 0.1, head * 0.1}},
            {{-head * 0.5, hp.y + head * 0.15, hp.z + head * 1.25}, {head * 0.1, head * 0.1, head * 0.1}}};
  p.tail_pivot = {0, back, -len * 0.85};
  const V3 tp = p.tail_pivot;
  p.tail = {{{0, tp.y - 0.1, tp.z - tail * 0.3}, {w * 0.5, h * 0.5, tail * 0.35}, 0.15},
            {{0, tp.y - 0.4, tp.z - tail * 0.75}, {w * 0.25, h * 0.25, tail * 0.3}, 0.15}};
  if (plates)
    for (double side : {1.0, -1.0})
      p.tail.push_back({{side * 0.25, tp.y, tp.z - tail * 0.95}, {0.06, 0.06, tail * 0.25}, -0.5, true});
  return p;
}

// Fixed numbers in stage units, since a single body uses this plan. The wings are flat ellipsoids
// of half width 1.8 centred at x 1.9, so they reach out to 3.7 on either side.
Plan ptero() {
  Plan p;
  p.body = {{{0, 2.6, 0}, {0.45, 0.5, 1.1}},
            {{1.9, 2.9, 0.1}, {1.8, 0.08, 0.6}},
            {{-1.9, 2.9, 0.1}, {1.8, 0.08, 0.6}},
            {{0.3, 1.6, -0.3}, {0.12, 0.7, 0.12}},
            {{-0.3, 1.6, -0.3}, {0.12, 0.7, 0.12}},
            {{0.3, 0.9, 0.0}, {0.15, 0.08, 0.3}},
            {{-0.3, 0.9, 0.0}, {0.15, 0.08, 0.3}}};
  p.head_pivot = {0, 3.0, 1.0};
  p.head = {{{0, 3.1, 1.6}, {0.25, 0.28, 0.7}}, {{0, 3.45, 1.0}, {0.06, 0.3, 0.6}, -0.5, true}};
  p.eyes = {{{0.2, 3.2, 1.75}, {0.06, 0.06, 0.06}}, {{-0.2, 3.2, 1.75}, {0.06, 0.06, 0.06}}};
  p.tail_pivot = {0, 2.5, -1.0};
  p.tail = {{{0, 2.45, -1.4}, {0.12, 0.12, 0.5}}};
  return p;
}

// Also fixed numbers. The low legs sit at 1.3 before and behind the middle, and the ridge on the
// back is four small display parts at z 1.2, 0.4, -0.4 and -1.2.
Plan croc() {
  Plan p;
  p.body = {{{0, 0.6, 0}, {0.9, 0.45, 2.4}}};
  for (double side : {1.0, -1.0})
    for (double along : {1.3, -1.3}) p.body.push_back({{side * 0.85, 0.25, along}, {0.28, 0.28, 0.3}});
  for (int i = 0; i < 4; ++i) p.body.push_back({{0, 1.02, 1.2 - i * 0.8}, {0.12, 0.08, 0.25}, 0, true});
  p.head_pivot = {0, 0.6, 2.2};
  p.head = {{{0, 0.62, 3.3}, {0.5, 0.3, 1.3}}, {{0, 0.4, 3.4}, {0.4, 0.15, 1.15}}};
  p.eyes = {{{0.3, 0.92, 2.9}, {0.09, 0.09, 0.09}}, {{-0.3, 0.92, 2.9}, {0.09, 0.09, 0.09}}};
  p.tail_pivot = {0, 0.6, -2.2};
  p.tail = {{{0, 0.58, -3.2}, {0.55, 0.35, 1.3}}, {{0, 0.52, -4.8}, {0.28, 0.22, 1.0}}};
  return p;
}

// The body plans of the pages' drawings.
Plan plan_of(const std::string& species) {
  // Names must match the species table exactly. One that is absent gets `theropod`, which has no
  // branch of its own and falls through to the last `return`.
  static const std::map<std::string, std::string> plans{
      {"Omniraptor", "raptor"},     {"Troodon", "raptor"},         {"Herrerasaurus", "raptor"},
      {"Dilophosaurus", "raptor"},  {"Beipiaosaurus", "raptor"},   {"Gallimimus", "raptor"},
      {"Hypsilophodon", "ornitho"}, {"Dryosaurus", "ornitho"},     {"Tenontosaurus", "ornitho"},
      {"Pachycephalosaurus", "ornitho"}, {"Maiasaura", "ornitho"}, {"Triceratops", "ceratops"},
      {"Diabloceratops", "ceratops"}, {"Stegosaurus", "stego"},    {"Kentrosaurus", "stego"},
      {"Pteranodon", "ptero"},      {"Deinosuchus", "croc"}};
  auto it = plans.find(species);
  const std::string plan = it == plans.end() ? "theropod" : it->second;
  // The arguments are hip, length, width, height, head, neck rise and tail, in that order; all are
  // doubles, so swapping two would still compile.
  if (plan == "raptor") return biped(1.9, 1.4, 0.55, 0.7, 0.75, 0.9, 3.4, true);
  if (plan == "ornitho") return biped(1.8, 1.5, 0.65, 0.8, 0.6, 0.8, 3.0, true);
  if (plan == "ceratops") return quadruped(1.5, 2.2, 1.2, 1.1, 0.95, 2.0, true, false);
  if (plan == "stego") return quadruped(1.6, 2.1, 1.0, 1.05, 0.55, 2.6, false, true);
  if (plan == "ptero") return ptero();
  if (plan == "croc") return croc();
  return biped(2.2, 2.0, 0.95, 1.1, 1.0, 0.8, 4.2, true);
}

// One vertex takes three floats in `positions`, three in `normals` and two in `uvs`, at the same
// place in each list. The 16-bit indices limit a mesh to 65,536 vertices, about 350 parts at the
// 187 that `add_part` appends.
struct Mesh {
  std::vector<float> positions, normals, uvs;
  std::vector<uint16_t> indices;
};

// One ellipsoid into `mesh`, its points relative to `origin` and divided by
// `scale`; skin parts take their texture place from the side view.
void add_part(Mesh& mesh, const Part& part, const V3& origin, double scale, const std::function<V3(const V3&)>& uv_of) {
  constexpr int rings = 10, segments = 16;
  // Taken before anything is appended: the indices of this part count from here.
  const uint16_t first = static_cast<uint16_t>(mesh.positions.size() / 3);
  const double cp = std::cos(part.pitch), sp = std::sin(part.pitch);
  // Both loops include their upper end, giving 11 rows of 17 points. The last column repeats the
  // positions of the first.
  for (int i = 0; i <= rings; ++i) {
    const double theta = kPi * i / rings;
    for (int j = 0; j <= segments; ++j) {
      const double phi = 2 * kPi * j / segments;
      const V3 unit{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      V3 p{unit.x * part.r.x, unit.y * part.r.y, unit.z * part.r.z};
      // Normals divide by the radii where positions multiply. On a flattened part, scaling them
      // like the points would tilt them off the surface.
      V3 n{unit.x / part.r.x, unit.y / part.r.y, unit.z / part.r.z};
      // Turned about x: nose down for a positive pitch.
      p = {p.x, p.y * cp - p.z * sp, p.y * sp + p.z * cp};
      n = {n.x, n.y * cp - n.z * sp, n.y * sp + n.z * cp};
      const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      // The texture place is worked out from this stage position, before the pivot is taken off,
      // so the pattern runs on from body to head and tail.
      const V3 world{part.c.x + p.x, part.c.y + p.y, part.c.z + p.z};
      for (double v : {(world.x - origin.x) / scale, (world.y - origin.y) / scale, (world.z - origin.z) / scale})
        mesh.positions.push_back(static_cast<float>(v));
      for (double v : {n.x / len, n.y / len, n.z / len}) mesh.normals.push_back(static_cast<float>(v));
      // u 0.95 is in the middle of the display strip, so the whole part gets that one colour.
      const V3 uv = part.display ? V3{0.95, 0.5, 0} : uv_of(world);
      mesh.uvs.push_back(static_cast<float>(uv.x));
      mesh.uvs.push_back(static_cast<float>(uv.y));
    }
  }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // `a` is a grid point and `b` the one below it in the next row. For the first cell these are
      // 0 and 17, giving the triangles 0, 1, 17 and 17, 1, 18. That order is counter-clockwise
      // seen from outside, which glTF takes as the front.
      const uint16_t a = first + i * (segments + 1) + j, b = a + segments + 1;
      mesh.indices.insert(mesh.indices.end(), {a, static_cast<uint16_t>(a + 1), b, b, static_cast<uint16_t>(a + 1),
                                               static_cast<uint16_t>(b + 1)});
    }
}

// Collects the binary data and its descriptions while the caller builds the document around the
// indices returned. `finish` comes last, because it copies the views and accessors into the
// document as they stand then.
class GlbWriter {
 public:
  // Appends the data as a buffer view and an accessor; answers its index.
  int accessor(const void* data, size_t bytes, int component, const char* type, size_t count, int target,
               json extra = json::object()) {
    while (bin_.size() % 4) bin_.push_back('\0');
    // The offset is read after the padding and before the append, so it is the aligned start of
    // this data.
    json view{{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes}};
    // 0 stands for no target: the animation's data is not bound as a vertex or index buffer.
    if (target) view["target"] = target;
    bin_.append(static_cast<const char*>(data), bytes);
    views_.push_back(view);
    json acc{{"bufferView", views_.size() - 1}, {"componentType", component}, {"count", count}, {"type", type}};
    // `extra` brings the `min` and `max` that glTF requires for positions and for animation times.
    acc.update(extra);
    accessors_.push_back(acc);
    return static_cast<int>(accessors_.size() - 1);
  }

  json primitive(const Mesh& mesh, int material) {
    // The bounds start far outside so that the first vertex replaces them; `i % 3` picks x, y or z
    // from the flat list.
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
      lo[i % 3] = std::min(lo[i % 3], mesh.positions[i]);
      hi[i % 3] = std::max(hi[i % 3], mesh.positions[i]);
    }
    const size_t n = mesh.positions.size() / 3;
    // 5126 and 5123 are glTF's codes for 32-bit floats and unsigned 16-bit integers, hence the
    // sizes times 4 and times 2; 34962 marks vertex data and 34963 indices.
    const int pos = accessor(mesh.positions.data(), mesh.positions.size() * 4, 5126, "VEC3", n, 34962,
                             json{{"min", lo}, {"max", hi}});
    const int nrm = accessor(mesh.normals.data(), mesh.normals.size() * 4, 5126, "VEC3", n, 34962);
    const int uv = accessor(mesh.uvs.data(), mesh.uvs.size() * 4, 5126, "VEC2", n, 34962);
    const int idx = accessor(mesh.indices.data(), mesh.indices.size() * 2, 5123, "SCALAR", mesh.indices.size(), 34963);
    return json{{"attributes", {{"POSITION", pos}, {"NORMAL", nrm}, {"TEXCOORD_0", uv}}}, {"indices", idx},
                {"material", material}};
  }

  std::string finish(json document) {
    while (bin_.size() % 4) bin_.push_back('\0');
    document["bufferViews"] = views_;
    document["accessors"] = accessors_;
    document["buffers"] = json::array({json{{"byteLength", bin_.size()}}});
    // Both chunks must have a length divisible by four. The text is filled with spaces, which
    // leave the JSON valid, and the binary with zeros. The filling has to precede the lengths
    // below.
    std::string text = document.dump();
    while (text.size() % 4) text.push_back(' ');
    std::string out;
    auto u32 = [&out](uint32_t v) {
      for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>((v >> s) & 0xff));
    };
    u32(0x46546c67);
    u32(2);
    // The total counts the 12-byte header and the 8 bytes of length and type before each chunk.
    // With 100 bytes of text and 200 of data it is 328.
    u32(static_cast<uint32_t>(12 + 8 + text.size() + 8 + bin_.size()));
    u32(static_cast<uint32_t>(text.size()));
    u32(0x4e4f534a);
    out += text;
    u32(static_cast<uint32_t>(bin_.size()));
    u32(0x004e4942);
    out += bin_;
    return out;
  }

 private:
  std::string bin_;
  json views_ = json::array(), accessors_ = json::array();
};

// Puts together the whole file of one species. Meshes, nodes and materials refer to one another by
// their position in the arrays, so moving an entry means changing the numbers that point to it.
std::string model(const SpeciesFiles& species) {
  const Plan plan = plan_of(species.species);
  // The side view's extent of the skin, for the texture places.
  double zlo = 1e9, zhi = -1e9, ylo = 1e9, yhi = -1e9;
  for (const auto* parts : {&plan.body, &plan.head, &plan.tail})
    for (const Part& p : *parts) {
      if (p.display) continue;
      // The larger of the two radii covers the part at whatever pitch it has, at the price of a
      // somewhat generous extent for long, flat parts.
      const double reach = std::max(p.r.y, p.r.z);
      zlo = std::min(zlo, p.c.z - reach), zhi = std::max(zhi, p.c.z + reach);
      ylo = std::min(ylo, p.c.y - reach), yhi = std::max(yhi, p.c.y + reach);
    }
  auto uv_of = [&](const V3& w) {
    // The back end maps to u 0 and the snout to 0.9, which leaves the display strip free. v grows
    // downwards, so the highest point gets 0.
    return V3{std::clamp(0.9 * (w.z - zlo) / (zhi - zlo), 0.0, 0.9), std::clamp((yhi - w.y) / (yhi - ylo), 0.0, 1.0), 0};
  };
  // Viewers multiply by the table's scale, so points are divided by it: a height of 1.5 at 0.03 is
  // stored as 50. The fallback also avoids dividing by zero.
  const double s = species.scale > 0 ? species.scale : 0.03;
  const V3 zero{0, 0, 0};
  Mesh body, head, tail, eyes;
  for (const Part& p : plan.body) add_part(body, p, zero, s, uv_of);
  for (const Part& p : plan.head) add_part(head, p, plan.head_pivot, s, uv_of);
  for (const Part& p : plan.tail) add_part(tail, p, plan.tail_pivot, s, uv_of);
  // The eyes are measured from the head's pivot, which lets their node be a child of the head
  // without a translation.
  for (const Part& p : plan.eyes) add_part(eyes, p, plan.head_pivot, s, uv_of);

  GlbWriter glb;
  json meshes = json::array({json{{"name", "Body"}, {"primitives", {glb.primitive(body, 0)}}},
                             json{{"name", "Head"}, {"primitives", {glb.primitive(head, 0)}}},
                             json{{"name", "Tail"}, {"primitives", {glb.primitive(tail, 0)}}},
                             json{{"name", "Eyes"}, {"primitives", {glb.primitive(eyes, 1)}}}});
  auto at = [s](const V3& p) { return json::array({p.x / s, p.y / s, p.z / s}); };
  // Positions in this array are the node numbers: the root 0, body 1, head 2, tail 3 and eyes 4.
  // The animation's channels target 2 and 3.
  json nodes = json::array({json{{"name", species.species}, {"children", {1, 2, 3}}},
                            json{{"name", "Body"}, {"mesh", 0}},
                            json{{"name", "Head"}, {"mesh", 1}, {"translation", at(plan.head_pivot)}, {"children", {4}}},
                            json{{"name", "Tail"}, {"mesh", 2}, {"translation", at(plan.tail_pivot)}},
                            json{{"name", "Eyes"}, {"mesh", 3}}});
  // Idle: the head looks about, the tail sways, over two seconds.
  std::vector<float> times{0, 0.5f, 1, 1.5f, 2};
  // A quaternion in glTF's order x, y, z, w, made of a pitch about x followed by a yaw about y.
  // Both half angles enter through sine and cosine, so the result has length 1; no turn gives 0,
  // 0, 0, 1.
  auto turn = [](double yaw, double pitch) {
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2), cp = std::cos(pitch / 2), spit = std::sin(pitch / 2);
    return std::array<float, 4>{static_cast<float>(spit * cy), static_cast<float>(cp * sy),
                                static_cast<float>(-spit * sy), static_cast<float>(cp * cy)};
  };
  std::vector<float> head_turns, tail_turns;
  for (float t : times) {
    // Over the five times this is 0, 1, 0, -1, 0 apart from rounding, so the loop closes without a
    // jump. The tail swings twice as far as the head and the other way.
    const double phase = std::sin(t * kPi);
    for (float q : turn(0.07 * phase, 0.03 * std::sin(t * 2 * kPi))) head_turns.push_back(q);
    for (float q : turn(-0.14 * phase, 0)) tail_turns.push_back(q);
  }
  // `min` and `max` repeat the first and last entry of `times` and must be changed with them. Both
  // samplers share this one accessor.
  const int input = glb.accessor(times.data(), times.size() * 4, 5126, "SCALAR", times.size(), 0,
                                 json{{"min", {0}}, {"max", {2}}});
  const int head_out = glb.accessor(head_turns.data(), head_turns.size() * 4, 5126, "VEC4", times.size(), 0);
  const int tail_out = glb.accessor(tail_turns.data(), tail_turns.size() * 4, 5126, "VEC4", times.size(), 0);
  json animation{{"name", "Idle"},
                 {"samplers", {{{"input", input}, {"output", head_out}, {"interpolation", "LINEAR"}},
                               {{"input", input}, {"output", tail_out}, {"interpolation", "LINEAR"}}}},
                 {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}},
                               {{"sampler", 1}, {"target", {{"node", 3}, {"path", "rotation"}}}}}}};
  json document{{"asset", {{"version", "2.0"}, {"generator", "zorvik development service"}}},
                {"scene", 0},
                {"scenes", {{{"nodes", {0}}}}},
                {"nodes", nodes},
                {"meshes", meshes},
                {"materials",
                 {{{"name", "M_" + species.species + "_Skin"},
                   {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}, {"metallicFactor", 0}, {"roughnessFactor", 0.9}}}},
                  {{"name", "M_" + species.species + "_Eye"},
                   {"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.6, 0.2, 1}}, {"metallicFactor", 0}}}}}},
                {"animations", {animation}}};
  return glb.finish(document);
}

// ---- files

bool write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The picture as lossless WebP, through cwebp.
bool write_webp(const fs::path& path, const std::string& png_bytes) {
  // `cwebp` reads from a file, so the PNG is put beside the target for the time being, as
  // `x.webp.png` for `x.webp`.
  const fs::path source = path.string() + ".png";
  if (!write_file(source, png_bytes)) return false;
  const pid_t child = fork();
  if (child == 0) {
    execlp("cwebp", "cwebp", "-quiet", "-lossless", source.c_str(), "-o", path.c_str(), static_cast<char*>(nullptr));
    // Reached when `execlp` could not start the program. `_exit` ends the child without flushing
    // output buffers copied from the parent.
    _exit(127);
  }
  int status = 0;
  // The tests run in this order so that `status` is read after a successful wait; a failed `fork`
  // stops at the first one.
  const bool ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Removed before the result is reported, so a failed conversion leaves no temporary picture
  // behind.
  fs::remove(source);
  if (!ok) std::fprintf(stderr, "zorvik-skinviewer-files: cwebp failed for %s (install the webp package)\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string table_path, out_dir;
  // Options are read in pairs. A last option without a value is ignored, as is an unknown pair,
  // and a repeated option takes its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--species") table_path = argv[i + 1];
    else if (option == "--out") out_dir = argv[i + 1];
  }
  if (table_path.empty() || out_dir.empty()) {
    std::fprintf(stderr, "usage: %s --species skin3d-species.js --out DIR\n", argv[0]);
    return 2;
  }
  auto table = zorvik::fake::skinviewer::read_species_table(table_path);
  if (!table) {
    std::fprintf(stderr, "zorvik-skinviewer-files: no species table in %s\n", table_path.c_str());
    return 1;
  }
  const fs::path out(out_dir);
  // These three don't depend on the species, so they are made once and written for each.
  const std::string normal = normal_picture(), rac = rac_picture(), mouth = mouth_mask_picture();
  for (const SpeciesFiles& species : *table) {
    // The remainder, 0 to 96, over 97 gives a seed from 0 to just under 1. `std::hash` may differ
    // between standard libraries, so the patterns can too.
    const double seed = static_cast<double>(std::hash<std::string>{}(species.species) % 97) / 97.0;
    bool ok = write_file(out / species.model, model(species)) && write_webp(out / species.normal, normal) &&
              write_webp(out / species.rac, rac);
    // `k` chooses the marking's shape, so the order of the table's pattern list decides which file
    // gets which. Once a write fails, `ok` ends this loop and skips the masks.
    for (size_t k = 0; ok && k < species.patterns.size(); ++k)
      ok = write_file(out / species.patterns[k], pattern_picture(static_cast<int>(k), seed));
    for (const auto& mask : species.masks) ok = ok && write_file(out / mask, mouth);
    if (!ok) {
      std::fprintf(stderr, "zorvik-skinviewer-files: cannot write the files of %s\n", species.species.c_str());
      return 1;
    }
  }
  return 0;
}
