/*
 * Finds the shell by casting the App's event sink; null for another sink.
 */
#include "app/shell/shell.h"

#include "app/state.h"

namespace zorvik {

Shell* window_shell(App& app) { return dynamic_cast<Shell*>(&app.events); }

}  // namespace zorvik
