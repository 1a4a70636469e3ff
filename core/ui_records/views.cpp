/*
 * Turns the page views into text, with keys and field order taken from each struct's own
 * record_fields.
 */
#include "core/ui_records/views.h"

namespace zorvik {

std::string serialize_mods_status(const ModsStatus& status) { return rec::write_text(status); }
std::string serialize_mod_view(const ModView& row) { return rec::write_text(row); }
std::string serialize_update_status(const UpdateStatus& status) { return rec::write_text(status); }

}  // namespace zorvik
