#include "platform/error_box.h"

namespace zorvik::platform {

void show_error_box(std::string_view) {}

}  // namespace zorvik::platform
