/*
 * Turns JSON text into the three reply records through one shared template reader, handing back
 * its value or its error text unchanged.
 */
#include "core/update/records.h"

namespace zorvik {

std::expected<UpdateInfo, std::string> deserialize_update_info(std::string_view body) {
  return rec::read_text<UpdateInfo>(body);
}
std::expected<PatchInfo, std::string> deserialize_patch_info(std::string_view body) {
  return rec::read_text<PatchInfo>(body);
}
std::expected<Directive, std::string> deserialize_directive(std::string_view body) {
  return rec::read_text<Directive>(body);
}

}  // namespace zorvik
