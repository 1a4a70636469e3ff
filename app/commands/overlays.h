// The synchronous commands of the overlays, hotkeys and notifications: each
// reads its arguments by key and type (a missing or mistyped one fails the
// call with a text naming the command and the key, before anything runs),
// runs its body on the event-loop thread and answers at once.
#pragma once

#include "app/dispatch.h"

namespace zorvik {

void register_overlay_commands(CommandTable& table);

}  // namespace zorvik
