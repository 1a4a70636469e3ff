// Whether WebKitGTK draws the pages without a GPU, so that each frame of an
// animation costs the processor (Mesa's software GL behind WebKit's
// compositing, or no compositing at all). The shell tells the pages, which
// then draw their endless decorations in few frames a second.
//
// Only the decision is pure: the facts are read from the environment and
// /dev/dri by software_drawing_facts().
#pragma once

#include <optional>
#include <string>

namespace zorvik {

struct SoftwareDrawingFacts {
  // WEBKIT_DISABLE_COMPOSITING_MODE: set (and not "0"), WebKit paints every
  // frame of the page with the processor.
  std::optional<std::string> disable_compositing;
  // LIBGL_ALWAYS_SOFTWARE: true ("1", "t", "true", "y", "yes" in any case), Mesa
  // renders in software whatever the machine has.
  std::optional<std::string> always_software;
  // A GPU's render node (/dev/dri/renderD*) that this process may open for
  // reading and writing; without one Mesa has no hardware to render on.
  bool render_node = false;
};

bool drawn_in_software(const SoftwareDrawingFacts& facts);

// The facts of this process and machine.
SoftwareDrawingFacts software_drawing_facts();

}  // namespace zorvik
